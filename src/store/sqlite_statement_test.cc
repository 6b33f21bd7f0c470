#include "store/sqlite_statement.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// A bound text is read where it lies, by its length: a view without a
// terminating NUL, one with NULs inside, and an empty view with no bytes
// behind it (which SQLite would take for NULL) all come back as they were.
TEST(SqliteStatementTest, BoundTextsComeBackByteForByte) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  SqliteDb db(raw);
  const std::string backing = std::string("ab\0cd", 5) + "tail";
  for (std::string_view text :
       {std::string_view(backing).substr(0, 5), std::string_view(backing),
        std::string_view(), std::string_view(backing).substr(9)}) {
    SqliteStatement st;
    st.prepare(db.get(), "SELECT ?1, typeof(?1)");
    st.bindText(1, text);
    ASSERT_EQ(st.step(), SQLITE_ROW);
    EXPECT_EQ(st.text(0), text);
    EXPECT_EQ(st.text(1), "text");
    st.reset();
  }
}

}  // namespace
