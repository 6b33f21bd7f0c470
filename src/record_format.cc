/*
 * Turns a record into the exact bytes of one output entry, as plain text or as a JSON line. Both
 * layouts end in a line feed, so entries can simply be appended to each other. Names are spelled
 * in formatName alone, and formatNamed searches through it, so the two directions agree.
 */
#include "record_format.h"

#include <nlohmann/json.hpp>

#include "utf8.h"

namespace {

std::string textRecord(const BookRecord& rec) {
  std::string out = std::to_string(rec.number);
  // Only the opening 《 is added: the captured title brings its own 》.
  out += ".《";
  out += rec.title;
  out += '\n';
  out += rec.link;
  if (rec.code) {
    out += "  ";
    out += *rec.code;
  }
  out += '\n';
  return out;
}

std::string jsonRecord(const BookRecord& rec) {
  // ordered_json writes the keys in the order they are assigned here.
  nlohmann::ordered_json j;
  j["number"] = rec.number;
  j["kind"] = rec.code ? "key" : "link";
  j["title"] = replaceInvalidUtf8(rec.title);
  j["link"] = replaceInvalidUtf8(rec.link);
  j["code"] = rec.code ? nlohmann::ordered_json(replaceInvalidUtf8(*rec.code))
                       : nlohmann::ordered_json(nullptr);
  j["page"] = rec.page;
  j["book_id"] = std::string(rec.bookID);
  // Every string is valid UTF-8 by now, so the strict handler never fires.
  std::string out =
      j.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  out += '\n';
  return out;
}

}  // namespace

std::string formatRecord(const BookRecord& rec, RecordFormat format) {
  return format == RecordFormat::kText ? textRecord(rec) : jsonRecord(rec);
}

std::string_view formatName(RecordFormat format) {
  return format == RecordFormat::kText ? "text" : "jsonl";
}

std::optional<RecordFormat> formatNamed(std::string_view name) {
  // A format left out of this list could not be found by its name.
  for (RecordFormat format : {RecordFormat::kText, RecordFormat::kJsonLines}) {
    if (name == formatName(format)) {
      return format;
    }
  }
  return std::nullopt;
}
