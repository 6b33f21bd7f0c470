#include "output/xlsx_workbook.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>

#include "base/unique_fd.h"
#include "base/utf8.h"
#include "base/write_all.h"
#include "harvest/html_text.h"
#include "output/sheet_text.h"

namespace {

// The columns, as csv names them.
constexpr std::array<const char*, 7> kColumns = {
    "number", "kind", "title", "link", "code", "page", "book_id"};
constexpr lxw_col_t kTitleColumn = 2;
constexpr lxw_col_t kLinkColumn = 3;
// No column wider than this many characters: a long title's cell shows
// its start, the formula bar all of it.
constexpr size_t kWidestColumn = 80;

// A directory only we may enter, made anew, that the workbook's file and
// the library's temporary files are made in: nobody else can put a link
// or a file where they go. Removed with what the workbook left in it.
class PrivateDir {
 public:
  PrivateDir() = default;
  ~PrivateDir() {
    if (!path_.empty()) {
      (void)::unlink(file().c_str());
      (void)::rmdir(path_.c_str());  // fails when anything else is in it
    }
  }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;

  Error make() {
    const char* tmp = ::getenv("TMPDIR");
    std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    std::string path = base + "/booklist-xlsx-XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) {
      return fileError("create", base + "/booklist-xlsx-XXXXXX", errno);
    }
    path_ = path;  // mkdtemp made it with mode 0700
    return Error();
  }
  const std::string& path() const { return path_; }
  // The workbook's file in it.
  std::string file() const { return path_ + "/records.xlsx"; }

 private:
  std::string path_;
};

// A workbook not closed: closing writes it, so one that failed is freed.
struct WorkbookFree {
  void operator()(lxw_workbook* w) const { lxw_workbook_free(w); }
};
using Workbook = std::unique_ptr<lxw_workbook, WorkbookFree>;

class XlsxWorkbook : public RecordSink {
 public:
  XlsxWorkbook(int fd, const std::string& name) : fd_(fd), name_(name) {}

  Error begin(const CatalogueHead& head) override;
  Error write(const BookRecord& rec, const RecordFacts& facts) override;
  Error end() override;

 private:
  Error failed(lxw_error err) const {
    return Error("write " + name_ + ": " + lxw_strerror(err));
  }
  // Writes `text` (made a cell's by sheetText) at `col` of the current row,
  // and widens the column to it.
  lxw_error text(lxw_col_t col, const std::string& text,
                 lxw_format* format = nullptr);
  lxw_error number(lxw_col_t col, int64_t value);
  lxw_error link(const std::string& clean);
  Error copyOut() const;

  int fd_;
  std::string name_;
  // Declared before the workbook, so that it outlives the library's files.
  PrivateDir dir_;
  Workbook book_;
  lxw_worksheet* sheet_ = nullptr;  // the workbook's
  lxw_row_t row_ = 0;               // the last row written
  size_t links_ = 0;                // hyperlinks in the sheet
  std::array<size_t, kColumns.size()> widths_{};
};

lxw_error XlsxWorkbook::text(lxw_col_t col, const std::string& text,
                             lxw_format* format) {
  widths_[col] = std::max(widths_[col], sheetTextWidth(text));
  return worksheet_write_string(sheet_, row_, col, text.c_str(), format);
}

lxw_error XlsxWorkbook::number(lxw_col_t col, int64_t value) {
  widths_[col] = std::max(widths_[col], std::to_string(value).size());
  return worksheet_write_number(sheet_, row_, col, static_cast<double>(value),
                                nullptr);
}

// The library refuses a hyperlink with a warning on standard error, so
// what it would refuse is written as text without asking it.
lxw_error XlsxWorkbook::link(const std::string& clean) {
  const std::string shown = sheetText(clean);
  if (links_ >= LXW_MAX_NUMBER_URLS || !isSheetHyperlink(clean)) {
    return text(kLinkColumn, shown);
  }
  ++links_;
  widths_[kLinkColumn] = std::max(widths_[kLinkColumn], sheetTextWidth(shown));
  return worksheet_write_url_opt(sheet_, row_, kLinkColumn, clean.c_str(),
                                 nullptr, shown.c_str(), nullptr);
}

Error XlsxWorkbook::begin(const CatalogueHead&) {
  Error err = dir_.make();
  if (!err.ok()) {
    return err;
  }
  // constant_memory: each row goes to a temporary file once the next one
  // begins, and texts are written in their cells rather than kept in a
  // table of shared strings until the end. What it forbids (writing rows
  // out of order) a dump never does. Memory then grows with the
  // hyperlinks alone, which the library keeps to the end: about 2.9 KiB
  // each at its peak, at most LXW_MAX_NUMBER_URLS of them.
  lxw_workbook_options options = {};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = const_cast<char*>(dir_.path().c_str());
  book_.reset(workbook_new_opt(dir_.file().c_str(), &options));
  if (!book_) {
    return Error("create the workbook for " + name_ + " in " + dir_.path());
  }
  sheet_ = workbook_add_worksheet(book_.get(), nullptr);
  lxw_format* bold = workbook_add_format(book_.get());
  if (sheet_ == nullptr || bold == nullptr) {
    return Error("create the workbook for " + name_ + ": out of memory");
  }
  format_set_bold(bold);
  for (lxw_col_t col = 0; col < kColumns.size(); ++col) {
    lxw_error err2 = text(col, kColumns[col], bold);
    if (err2 != LXW_NO_ERROR) {
      return failed(err2);
    }
  }
  worksheet_freeze_panes(sheet_, 1, 0);
  return Error();
}

Error XlsxWorkbook::write(const BookRecord& rec, const RecordFacts&) {
  if (row_ + 1 >= LXW_ROW_MAX) {
    return Error("write " + name_ + ": a worksheet holds at most " +
                 std::to_string(LXW_ROW_MAX - 1) +
                 " records; dump the store as csv instead");
  }
  ++row_;
  const std::array<lxw_error, 7> results = {
      number(0, rec.number),
      text(1, rec.code ? "key" : "link"),
      text(kTitleColumn, sheetText(readerTitle(rec.title))),
      link(htmlAttributeText(rec.link)),
      rec.code ? text(4, sheetText(replaceInvalidUtf8(*rec.code)))
               : LXW_NO_ERROR,
      number(5, rec.page),
      text(6, sheetText(rec.bookID)),
  };
  for (lxw_error err : results) {
    if (err != LXW_NO_ERROR) {
      return failed(err);
    }
  }
  return Error();
}

Error XlsxWorkbook::end() {
  lxw_error err = worksheet_autofilter(sheet_, 0, 0, row_, kColumns.size() - 1);
  for (lxw_col_t col = 0; err == LXW_NO_ERROR && col < kColumns.size(); ++col) {
    // Room for the filter's button beside the header, and a margin.
    const size_t width = std::min(widths_[col] + 3, kWidestColumn);
    err = worksheet_set_column(sheet_, col, col, static_cast<double>(width),
                               nullptr);
  }
  if (err != LXW_NO_ERROR) {
    return failed(err);
  }
  // Closing frees the workbook, written or not.
  lxw_error err2 = workbook_close(book_.release());
  if (err2 != LXW_NO_ERROR) {
    return failed(err2);
  }
  return copyOut();
}

Error XlsxWorkbook::copyOut() const {
  // Inside the private directory, the file is the one the library wrote.
  const std::string file = dir_.file();
  UniqueFd in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) {
    return fileError("open", file, errno);
  }
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return fileError("read", file, errno);
    }
    if (got == 0) {
      return Error();
    }
    Error err = writeAll(fd_, std::string_view(buffer.data(), got), name_);
    if (!err.ok()) {
      return err;
    }
  }
}

}  // namespace

std::unique_ptr<RecordSink> xlsxWorkbook(int fd, const std::string& name) {
  return std::make_unique<XlsxWorkbook>(fd, name);
}
