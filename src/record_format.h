#ifndef BOOKLIST_SRC_RECORD_FORMAT_H_
#define BOOKLIST_SRC_RECORD_FORMAT_H_

// The two layouts of a record of the book list.
//
// text, the BookList.txt layout, texts copied byte for byte:
//   link record:  "7.《TITLE\nLINK\n"
//   key record:   "7.《TITLE\nKEYADDRESS  CODE\n"
// jsonl, one JSON object and a line feed per record, for programs:
//   {"number":7,"kind":"link","title":"TITLE","link":"LINK","code":null,
//    "page":3,"book_id":"1234"}
// where strings are valid UTF-8: each invalid byte of a text becomes U+FFFD.

#include <optional>
#include <string>
#include <string_view>

#include "page_worker.h"

enum class RecordFormat { kText, kJsonLines };

std::string formatRecord(const BookRecord& rec, RecordFormat format);

// The format's name, as --format and a checkpoint write it: "text" or
// "jsonl".
std::string_view formatName(RecordFormat format);

// The format of that name; none for any other text.
std::optional<RecordFormat> formatNamed(std::string_view name);

#endif  // BOOKLIST_SRC_RECORD_FORMAT_H_
