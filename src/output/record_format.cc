#include "output/record_format.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "harvest/html_text.h"

namespace {

// The fields of the formats for programs, in their order.
struct CleanFields {
  std::string kind;
  std::string title;
  std::string link;
  std::optional<std::string> code;
};

CleanFields cleanFields(const BookRecord& rec) {
  return CleanFields{
      rec.code ? "key" : "link", readerTitle(rec.title),
      htmlAttributeText(rec.link),
      rec.code ? std::optional<std::string>(replaceInvalidUtf8(*rec.code))
               : std::nullopt};
}

std::string jsonRecord(const BookRecord& rec) {
  CleanFields f = cleanFields(rec);
  nlohmann::ordered_json j;
  j["number"] = rec.number;
  j["kind"] = f.kind;
  j["title"] = f.title;
  j["link"] = f.link;
  j["code"] = f.code ? nlohmann::ordered_json(*f.code)
                     : nlohmann::ordered_json(nullptr);
  j["page"] = rec.page;
  j["book_id"] = std::string(rec.bookID);
  // Every string is valid UTF-8 by now, so the strict handler never fires.
  std::string out =
      j.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  out += '\n';
  return out;
}

// A field quoted when it holds a comma, a quote or a line end, its quotes
// doubled (RFC 4180).
std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') {
      out += '"';
    }
  }
  out += '"';
  return out;
}

// A text of the page as a spreadsheet's cell: one that begins as a formula
// does ("=HYPERLINK(...)", "=cmd|' /C calc'!A0", "+", "-", "@", a tab or a
// carriage return) gets a leading "'", which makes it text.
std::string cellText(std::string_view text) {
  if (!text.empty() &&
      std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos) {
    return "'" + std::string(text);
  }
  return std::string(text);
}

std::string csvRecord(const BookRecord& rec) {
  CleanFields f = cleanFields(rec);
  return std::to_string(rec.number) + "," + f.kind + "," +
         csvField(cellText(f.title)) + "," + csvField(cellText(f.link)) + "," +
         csvField(cellText(f.code.value_or(""))) + "," +
         std::to_string(rec.page) + "," + csvField(rec.bookID) + "\r\n";
}

}  // namespace

std::string formatRecord(const BookRecord& rec, RecordFormat format) {
  switch (format) {
    case RecordFormat::kText:
      return recordText(rec);
    case RecordFormat::kJsonLines:
      return jsonRecord(rec);
    case RecordFormat::kCsv:
      return csvRecord(rec);
    case RecordFormat::kXlsx:
    case RecordFormat::kHtml:
    case RecordFormat::kAtom:
      break;  // whole documents, written by their own writers
  }
  return "";
}

std::string formatHeader(RecordFormat format) {
  return format == RecordFormat::kCsv
             ? "number,kind,title,link,code,page,book_id\r\n"
             : "";
}

const FormatRow& formatRow(RecordFormat format) {
  for (const FormatRow& row : kFormats) {
    if (row.format == format) {
      return row;
    }
  }
  return kFormats[0];  // every format has its row
}

std::string_view formatName(RecordFormat format) {
  return formatRow(format).name;
}

std::optional<RecordFormat> formatNamed(std::string_view name) {
  for (const FormatRow& row : kFormats) {
    if (name == row.name) {
      return row.format;
    }
  }
  return std::nullopt;
}
