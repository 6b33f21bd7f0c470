#ifndef BOOKLIST_SRC_OUTPUT_RECORD_FORMAT_H_
#define BOOKLIST_SRC_OUTPUT_RECORD_FORMAT_H_

// The layouts of a record of the book list.
//
// text, the BookList.txt layout, texts copied byte for byte:
//   link record:  "7.《TITLE\nLINK\n"
//   key record:   "7.《TITLE\nKEYADDRESS  CODE\n"
// jsonl, one JSON object and a line feed per record, for programs:
//   {"number":7,"kind":"link","title":"三体","link":"LINK","code":null,
//    "page":3,"book_id":"1234"}
// csv, a header row, then a row per record with the same fields (RFC 4180:
// comma-separated, CRLF line ends, fields quoted where they must be):
//   number,kind,title,link,code,page,book_id
//   7,link,三体,LINK,,3,1234
// In jsonl and csv every text is valid UTF-8 (each invalid byte of the
// page becomes U+FFFD), the title is the one a reader sees (references
// decoded, tags and the closing 》 dropped) and the link has its
// references decoded; the code is as on the page. In csv a title, link or
// code that begins with '=', '+', '-', '@', a tab or a carriage return,
// which a spreadsheet would run as a formula, begins with "'" too.
// xlsx, a workbook of the same fields (xlsx_workbook.h), written whole.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "harvest/book_record.h"
#include "output/atom_feed.h"
#include "output/html_page.h"
#include "output/record_sink.h"
#include "output/xlsx_workbook.h"

enum class RecordFormat { kText, kJsonLines, kCsv, kXlsx, kHtml, kAtom };

// The one table of the formats, in the order that --help and the
// documentation name them: --format, its help and messages, a checkpoint,
// and the checks of the man page, README and completion all read it.
// A format whose output is a whole document (a page, a workbook, a feed)
// is whole only once ended: it is written by --dump alone, from the store,
// to a new file that then replaces the output. Its row names the maker of
// its writer, a RecordSink onto `fd` (`name` names the file in messages).
struct FormatRow {
  RecordFormat format;
  std::string_view name;  // as --format and a checkpoint write it
  std::string_view gist;  // what --help says of it, in parentheses
  std::unique_ptr<RecordSink> (*document)(int fd,
                                          const std::string& name) = nullptr;
};
inline constexpr FormatRow kFormats[] = {
    {RecordFormat::kText, "text", "default: the BookList.txt layout"},
    {RecordFormat::kJsonLines, "jsonl", "one JSON object per line and record"},
    {RecordFormat::kCsv, "csv", "a header row, then a row per record"},
    {RecordFormat::kXlsx, "xlsx", "a workbook for spreadsheets, by --dump",
     xlsxWorkbook},
    {RecordFormat::kHtml, "html", "a page to browse and search", htmlPage},
    {RecordFormat::kAtom, "atom", "a feed of the new books", atomFeed},
};

// `rec` in a format read line by line; "" for a whole document, which its
// row's writer lays out.
std::string formatRecord(const BookRecord& rec, RecordFormat format);

// What the output of `format` begins with, before any record: the CSV
// header row, "" for the others.
std::string formatHeader(RecordFormat format);

// The format's name in the table.
std::string_view formatName(RecordFormat format);

// The format's row.
const FormatRow& formatRow(RecordFormat format);

// The format of that name; none for any other text.
std::optional<RecordFormat> formatNamed(std::string_view name);

#endif  // BOOKLIST_SRC_OUTPUT_RECORD_FORMAT_H_
