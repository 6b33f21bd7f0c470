/*
 * Copies a record's viewed fields into one owned string.
 */
#include "harvest/book_record.h"

std::string recordText(const BookRecord& rec) {
  std::string out = std::to_string(rec.number);
  out += ".《";
  // Adds no closing 》; any comes with the title.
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
