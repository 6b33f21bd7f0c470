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
#include <thread>
#include <vector>

#include "base/bounded_queue.h"
#include "base/signal_free_thread.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "base/write_all.h"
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

// A record's cells as the sheet takes them: texts made a cell's, the link
// a hyperlink or not.
struct SheetRow {
  int64_t number = 0;
  bool key = false;
  std::string title;
  std::string address;  // the hyperlink's; empty for a link shown as text
  std::string shown;    // the link as the cell shows it
  std::optional<std::string> code;
  int64_t page = 0;
  std::string bookID;
};

// Rows go to the library in batches, on a thread of their own: reading the
// store and making the cells' texts take about as long as the library's
// writing them, and the two then share the machine's cores.
using RowBatch = std::vector<SheetRow>;
constexpr size_t kRowsInBatch = 256;
constexpr size_t kBatchesInFlight = 8;

class XlsxWorkbook : public RecordSink {
 public:
  XlsxWorkbook(int fd, const std::string& name)
      : fd_(fd), name_(name), queue_(kBatchesInFlight) {}
  ~XlsxWorkbook() override { stopWriter(); }

  Error begin(const CatalogueHead& head) override;
  Error write(const BookRecord& rec, const RecordFacts& facts) override;
  Error end() override;

 private:
  Error failed(lxw_error err) const {
    return Error("write " + name_ + ": " + lxw_strerror(err));
  }
  // The width of `text` at `col`, counted for the column's.
  const std::string& counted(lxw_col_t col, const std::string& text) {
    widths_[col] = std::max(widths_[col], sheetTextWidth(text));
    return text;
  }
  int64_t counted(lxw_col_t col, int64_t value) {
    widths_[col] = std::max(widths_[col], std::to_string(value).size());
    return value;
  }
  Error startWriter();
  // Writes what the queue gives, on the writer's thread, until it is
  // closed or a write fails.
  void writeRows();
  lxw_error writeRow(lxw_row_t row, const SheetRow& cells);
  // Ends the writer's thread; what it failed with, if anything.
  lxw_error stopWriter();
  Error copyOut() const;

  int fd_;
  std::string name_;
  // Declared before the workbook, so that it outlives the library's files.
  PrivateDir dir_;
  Workbook book_;
  lxw_worksheet* sheet_ = nullptr;  // the workbook's
  lxw_row_t rows_ = 0;              // records given to the sheet
  size_t links_ = 0;                // hyperlinks among them
  std::array<size_t, kColumns.size()> widths_{};
  RowBatch batch_;  // the rows not yet handed over
  BoundedQueue<RowBatch> queue_;
  std::thread writer_;
  // The writer's first failure; read once it has ended.
  lxw_error writeErr_ = LXW_NO_ERROR;
};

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
    const lxw_error err2 = worksheet_write_string(
        sheet_, 0, col, counted(col, kColumns[col]).c_str(), bold);
    if (err2 != LXW_NO_ERROR) {
      return failed(err2);
    }
  }
  worksheet_freeze_panes(sheet_, 1, 0);
  return startWriter();
}

Error XlsxWorkbook::startWriter() {
  // Signals are for the thread that runs the dump.
  Error err = startSignalFreeThread(writer_, [this] { writeRows(); });
  if (!err.ok()) {
    return Error("write " + name_ + ": " + err.text());
  }
  batch_.reserve(kRowsInBatch);
  return Error();
}

void XlsxWorkbook::writeRows() {
  lxw_row_t row = 0;
  while (std::optional<RowBatch> batch = queue_.take()) {
    for (const SheetRow& cells : *batch) {
      writeErr_ = writeRow(++row, cells);
      if (writeErr_ != LXW_NO_ERROR) {
        queue_.abandon();
        return;
      }
    }
  }
}

lxw_error XlsxWorkbook::writeRow(lxw_row_t row, const SheetRow& cells) {
  const std::array<lxw_error, 7> results = {
      worksheet_write_number(sheet_, row, 0, static_cast<double>(cells.number),
                             nullptr),
      worksheet_write_string(sheet_, row, 1, cells.key ? "key" : "link",
                             nullptr),
      worksheet_write_string(sheet_, row, kTitleColumn, cells.title.c_str(),
                             nullptr),
      cells.address.empty()
          ? worksheet_write_string(sheet_, row, kLinkColumn,
                                   cells.shown.c_str(), nullptr)
          : worksheet_write_url_opt(sheet_, row, kLinkColumn,
                                    cells.address.c_str(), nullptr,
                                    cells.shown.c_str(), nullptr),
      cells.code
          ? worksheet_write_string(sheet_, row, 4, cells.code->c_str(), nullptr)
          : LXW_NO_ERROR,
      worksheet_write_number(sheet_, row, 5, static_cast<double>(cells.page),
                             nullptr),
      worksheet_write_string(sheet_, row, 6, cells.bookID.c_str(), nullptr),
  };
  for (lxw_error err : results) {
    if (err != LXW_NO_ERROR) {
      return err;
    }
  }
  return LXW_NO_ERROR;
}

lxw_error XlsxWorkbook::stopWriter() {
  if (writer_.joinable()) {
    queue_.close();
    writer_.join();
  }
  return writeErr_;
}

Error XlsxWorkbook::write(const BookRecord& rec, const RecordFacts& facts) {
  if (rows_ + 1 >= LXW_ROW_MAX) {
    return Error("write " + name_ + ": a worksheet holds at most " +
                 std::to_string(LXW_ROW_MAX - 1) +
                 " records; dump the store as csv instead");
  }
  ++rows_;
  SheetRow& cells = batch_.emplace_back();
  cells.number = counted(0, rec.number);
  cells.key = rec.code.has_value();
  (void)counted(1, cells.key ? "key" : "link");
  cells.title = sheetText(facts.readerTitle);
  (void)counted(kTitleColumn, cells.title);
  // The library refuses a hyperlink with a warning on standard error, so
  // what it would refuse is written as text without asking it.
  std::string address = replaceInvalidUtf8(facts.url);
  cells.shown = sheetText(address);
  (void)counted(kLinkColumn, cells.shown);
  if (links_ < LXW_MAX_NUMBER_URLS && isSheetHyperlink(address)) {
    ++links_;
    cells.address = std::move(address);
  }
  if (rec.code) {
    cells.code = sheetText(replaceInvalidUtf8(*rec.code));
    (void)counted(4, *cells.code);
  }
  cells.page = counted(5, rec.page);
  cells.bookID = sheetText(rec.bookID);
  (void)counted(6, cells.bookID);
  if (batch_.size() < kRowsInBatch) {
    return Error();
  }
  const bool taken = queue_.put(std::move(batch_));
  batch_.clear();
  batch_.reserve(kRowsInBatch);
  // A writer that failed took no more: its failure is the dump's.
  return taken ? Error() : failed(stopWriter());
}

Error XlsxWorkbook::end() {
  if (!batch_.empty() && !queue_.put(std::move(batch_))) {
    return failed(stopWriter());
  }
  lxw_error err = stopWriter();
  if (err == LXW_NO_ERROR) {
    err = worksheet_autofilter(sheet_, 0, 0, rows_, kColumns.size() - 1);
  }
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
