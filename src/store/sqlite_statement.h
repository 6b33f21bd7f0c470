#ifndef BOOKLIST_SRC_STORE_SQLITE_STATEMENT_H_
#define BOOKLIST_SRC_STORE_SQLITE_STATEMENT_H_

// Owners of SQLite's handles, and a prepared statement that keeps the first
// failure of its preparation or its binds for step() to report, so that a
// caller tests one result code.
//
//   SqliteStatement st;
//   st.prepare(db, "SELECT place FROM books WHERE book_id = ?1");
//   st.bindText(1, bookID);
//   int rc = st.step();  // SQLITE_ROW, SQLITE_DONE, or the failure's code
//   if (rc == SQLITE_ROW) { int64_t place = st.integer(0); }
//   st.reset();

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

struct SqliteClose {
  // close_v2: statements left unfinalized keep the handle alive until
  // they are, rather than failing the close.
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteClose>;

class SqliteStatement {
 public:
  // Compiles `sql` on `db`, which must outlive the statement.
  void prepare(sqlite3* db, std::string_view sql);

  // Bind parameter `index` (from 1). A text is read where it is, byte for
  // byte, not copied: its bytes must stay until reset().
  void bindInt(int index, int64_t value);
  void bindText(int index, std::string_view text);
  // None binds NULL.
  void bindOptionalText(int index, std::optional<std::string_view> text);

  // Runs one step further: SQLITE_ROW, SQLITE_DONE, or the result code of
  // the failure, one of the preparation or a bind included.
  int step();
  // Ready to run again from the start, with no bindings: also ends the
  // read the statement holds open.
  void reset();

  // Column `col` (from 0) of the row step() returned. A text is a view into
  // SQLite's buffer, valid until the next step or reset; NULL reads as
  // empty.
  int64_t integer(int col) const;
  std::string_view text(int col) const;
  bool isNull(int col) const;
  // The number of columns of its rows.
  int columns() const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  void keep(int rc);

  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
  int failure_ = SQLITE_OK;
};

#endif  // BOOKLIST_SRC_STORE_SQLITE_STATEMENT_H_
