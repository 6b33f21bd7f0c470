#ifndef BOOKLIST_SRC_HARVEST_BOOK_RECORD_H_
#define BOOKLIST_SRC_HARVEST_BOOK_RECORD_H_

// One record of the book list, and the layout BookList.txt gives it: the
// page's bytes as they are, a number and "《" before the title.
//
//   link record:  "7.《TITLE\nLINK\n"
//   key record:   "7.《TITLE\nKEYADDRESS  CODE\n"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One record of the book list, its texts views into the download page.
struct BookRecord {
  int64_t number;  // the title's number in the run
  int64_t page;    // the listing page the book stands on
  std::string_view bookID;
  std::string_view title;  // from after "《" up to the title anchor's end
  // A link record: the cloud-disk link. A key record: the site's key
  // address for the book, with the extraction code beside it.
  std::string_view link;
  std::optional<std::string_view> code;
};

// `rec` in the BookList.txt layout, ready for one write.
std::string recordText(const BookRecord& rec);

#endif  // BOOKLIST_SRC_HARVEST_BOOK_RECORD_H_
