#ifndef BOOKLIST_SRC_OUTPUT_XLSX_WORKBOOK_H_
#define BOOKLIST_SRC_OUTPUT_XLSX_WORKBOOK_H_

// The records as a workbook that a spreadsheet opens as it is (xlsx, Office
// Open XML): one sheet, a bold header row that stays in view and filters
// the rows below it, then a row per record with the fields of csv, in
// columns as wide as their texts (up to a limit).
//
//   std::unique_ptr<RecordSink> book = xlsxWorkbook(fd, "books.xlsx");
//   Error err = book->begin(head);  // ... write(rec, facts) ..., end()
//
// number and page are numbers; every other field is a string, never a
// formula, holding the text of jsonl (a title "=1+1" shows as "=1+1"); a
// link record's code is an empty cell. An http or https link is a
// hyperlink to its address, up to the 65,530 a sheet may hold; another
// link, or one longer than Excel allows, is text. Each text is as
// sheet_text.h makes it: characters XML forbids as U+FFFD, cut at
// 32,767 characters.
//
// The workbook is made in a private directory of its own (under $TMPDIR,
// else /tmp): memory holds one row and the hyperlinks (about 2.9 KiB
// each, so up to about 190 MiB), the directory the sheet's rows and then
// the workbook; end() copies the finished workbook onto `fd`, and the
// directory goes with the writer. A record beyond the 1,048,575 a sheet
// holds is an error.

#include <memory>
#include <string>

#include "output/record_sink.h"

// A writer of the workbook onto `fd`, which stays the caller's; `name`
// names it in messages.
std::unique_ptr<RecordSink> xlsxWorkbook(int fd, const std::string& name);

#endif  // BOOKLIST_SRC_OUTPUT_XLSX_WORKBOOK_H_
