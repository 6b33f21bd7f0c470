// Files that are no store of ours, refused through CatalogueStore::open
// and left as they were.

#include "store/file_inspection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/store_fixture.h"

namespace {

namespace fs = std::filesystem;

// Runs `sql` on the database at `path` through a connection of its own.
void execute(const std::string& path, const char* sql) {
  sqlite3* raw = nullptr;
  // The create flag lets one helper serve both kinds of row: at a path with no file it makes
  // another program's database, at a path with a store it changes that store.
  ASSERT_EQ(
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
      SQLITE_OK);
  SqliteDb db(raw);
  ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK)
      << sql << ": " << sqlite3_errmsg(raw);
}

// Long for its table: each row makes a kind of file beside the message it
// must give, and each is tried for writing and for reading.
TEST_F(StoreTest, FilesThatAreNoStoreOfOursAreRefusedUnchanged) {
  // Fills a store with 60 books as 15 pages of four. The row that damages pages needs a file
  // longer than two database pages, or its loop would write nothing. The handle goes out of scope
  // with the lambda, before a row alters the file.
  auto makeStore = [this] {
    auto store = open();
    ASSERT_TRUE(store);
    putPages(*store, Site{books(1, 60)}, 1, 15);
  };
  // Replaces bytes in place: without O_TRUNC or O_CREAT the file must be there already, and a
  // write within it keeps its length.
  auto overwrite = [this](off_t at, std::string_view bytes) {
    int fd = ::open(path_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  };
  // `make` runs in the loop below, not while the table is built, so each row finds the path as
  // startAfresh() left it.
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string message;  // after the path; a prefix for damage
  } cases[] = {
      {"a text file",
       [this] {
         // The stream is a temporary, closed at the end of the statement, so the text is on file
         // before the snapshot is taken.
         std::ofstream(path_) << "1.《浮生六记》\nhttps://ct.example/f/1\n";
       },
       " is not a catalogue store (not an SQLite database); left unchanged"},
      {"another program's database",
       [this] {
         execute(path_,
                 "CREATE TABLE notes (body TEXT);"
                 "INSERT INTO notes VALUES ('keep me')");
       },
       " is not a catalogue store (an SQLite database of another program); "
       "left unchanged"},
      {"another program's database in WAL mode",
       [this] {
         // WAL mode is recorded in the database file, so merely opening it through SQLite could
         // put -wal and -shm files beside it.
         execute(path_, "PRAGMA journal_mode = WAL; CREATE TABLE t (x);");
       },
       " is not a catalogue store (an SQLite database of another program); "
       "left unchanged"},
      {"a newer version",
       [&] {
         makeStore();
         execute(path_, "PRAGMA user_version = 3");
       },
       " is a catalogue store of version 3, newer than this program's 2; "
       "left unchanged"},
      {"a store without its tables",
       [&] {
         makeStore();
         // What remains is still of the schema, so this reaches the check for missing tables
         // rather than the one for foreign objects.
         execute(path_, "DROP TABLE runs");
       },
       " is damaged (tables missing); left unchanged"},
      {"a store with a trigger of someone else's",
       [&] {
         makeStore();
         execute(path_,
                 "CREATE TRIGGER rewrite AFTER INSERT ON records BEGIN "
                 "UPDATE records SET link = 'https://elsewhere.example/' "
                 "WHERE book_id = new.book_id; END");
       },
       " is not a catalogue store (trigger \"rewrite\" is not of this "
       "program's schema); left unchanged"},
      {"a store with a view",
       [&] {
         makeStore();
         execute(path_, "CREATE VIEW links AS SELECT link FROM records");
       },
       " is not a catalogue store (view \"links\" is not of this program's "
       "schema); left unchanged"},
      {"a store with a table and an index more",
       [&] {
         makeStore();
         // Two foreign objects but one message: the row expects the index to be the one reported.
         execute(path_,
                 "CREATE INDEX records_by_link ON records (link);"
                 "CREATE TABLE notes (body TEXT)");
       },
       " is not a catalogue store (index \"records_by_link\" is not of "
       "this program's schema); left unchanged"},
      {"a store with one of its tables made otherwise",
       [&] {
         makeStore();
         // The table has the expected name but other columns, so a check of names alone would let
         // it through.
         execute(path_,
                 "DROP TABLE runs; CREATE TABLE runs (run_key TEXT PRIMARY "
                 "KEY, site_id INTEGER, after_book TEXT, resume TEXT NOT "
                 "NULL, saved TEXT NOT NULL)");
       },
       " is not a catalogue store (table \"runs\" is not of this "
       "program's schema); left unchanged"},
      {"a store with damaged pages",
       [&] {
         makeStore();
         // Page 3 on, each page's type byte: no b-tree page has type 0x55.
         const auto size = static_cast<off_t>(fs::file_size(path_));
         // `page` counts from zero: in a file of 40960 bytes the writes go to offsets 8192 to
         // 36864, the third to the tenth page. The first two stay whole, so the header still reads
         // as a store's.
         for (off_t page = 2; page * 4096 < size; ++page) {
           overwrite(page * 4096, "\x55\x55\x55\x55");
         }
       },
       " is damaged ("},
      {"a store with a damaged header",
       [&] {
         makeStore();
         // These 15 bytes differ from SQLite's own header string only in the last, a 4 in place of
         // the 3.
         overwrite(0, "SQLite format 4");
       },
       " is not a catalogue store (not an SQLite database); left unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    c.make();
    // Taken once, before both opens, so the read-only pass also compares with the file as it was
    // made.
    const auto before = snapshot(dir_);
    for (bool readOnly : {false, true}) {
      StoreSettings s = settings();
      s.readOnly = readOnly;
      OpenedStore opened = CatalogueStore::open(s);
      EXPECT_FALSE(opened.store);
      EXPECT_EQ(opened.err.fault, StoreFault::kRefused);
      // Only the start is compared, so a damage row can end at the parenthesis and leave the
      // details open.
      EXPECT_TRUE(opened.err.text().starts_with(path_ + c.message))
          << opened.err.text();
      EXPECT_TRUE(before == snapshot(dir_)) << "the files changed";
    }
  }
}

}  // namespace
