#include "store/sqlite_statement.h"

void SqliteStatement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  stmt_.reset(raw);
  failure_ = SQLITE_OK;
  keep(rc);
  if (rc == SQLITE_OK && !stmt_) {
    keep(SQLITE_MISUSE);  // only white space or a comment
  }
}

void SqliteStatement::keep(int rc) {
  if (failure_ == SQLITE_OK && rc != SQLITE_OK) {
    failure_ = rc;
  }
}

void SqliteStatement::bindInt(int index, int64_t value) {
  if (stmt_) {
    keep(sqlite3_bind_int64(stmt_.get(), index, value));
  }
}

void SqliteStatement::bindText(int index, std::string_view text) {
  if (stmt_) {
    // A view may have no terminating NUL, and may hold NULs: the length
    // says where it ends. SQLite reads the bytes where they are, up to the
    // reset (SQLITE_STATIC), and takes a null pointer for NULL: an empty
    // view points at an empty text.
    keep(sqlite3_bind_text64(stmt_.get(), index,
                             text.data() != nullptr ? text.data() : "",
                             text.size(), SQLITE_STATIC, SQLITE_UTF8));
  }
}

void SqliteStatement::bindOptionalText(int index,
                                       std::optional<std::string_view> text) {
  if (!text) {
    if (stmt_) {
      keep(sqlite3_bind_null(stmt_.get(), index));
    }
    return;
  }
  bindText(index, *text);
}

int SqliteStatement::step() {
  if (failure_ != SQLITE_OK) {
    return failure_;
  }
  return sqlite3_step(stmt_.get());
}

void SqliteStatement::reset() {
  // A failed preparation stays; a bind's failure ends with its run.
  if (stmt_) {
    // The result repeats the last step's, which its caller has seen.
    (void)sqlite3_reset(stmt_.get());
    (void)sqlite3_clear_bindings(stmt_.get());
    failure_ = SQLITE_OK;
  }
}

int64_t SqliteStatement::integer(int col) const {
  return sqlite3_column_int64(stmt_.get(), col);
}

std::string_view SqliteStatement::text(int col) const {
  // Text first, then its length: the order SQLite asks for, so that no
  // conversion happens between the two.
  const unsigned char* p = sqlite3_column_text(stmt_.get(), col);
  int n = sqlite3_column_bytes(stmt_.get(), col);
  if (p == nullptr) {
    return {};
  }
  return std::string_view(reinterpret_cast<const char*>(p),
                          static_cast<size_t>(n));
}

bool SqliteStatement::isNull(int col) const {
  return sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL;
}

int SqliteStatement::columns() const {
  return sqlite3_column_count(stmt_.get());
}
