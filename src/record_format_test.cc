/*
 * Formats a link record and a key record in both layouts and compares the results byte for byte,
 * using a title with a line break and an invalid byte, and texts that JSON must escape.
 */
#include "record_format.h"

#include <gtest/gtest.h>

namespace {

TEST(RecordFormatTest, TextKeepsBytesAndJsonRepairsThem) {
  const std::string title = "上\r\n下\xff》";
  BookRecord link{12, 3, "1234", title, "https://ct/a\"b", std::nullopt};
  BookRecord key{13,
                 3,
                 "1235",
                 "k》",
                 "https://books.example/d?id=1235",
                 std::string_view("ab\\12")};
  EXPECT_EQ(formatRecord(link, RecordFormat::kText),
            "12.《上\r\n下\xff》\nhttps://ct/a\"b\n");
  EXPECT_EQ(formatRecord(key, RecordFormat::kText),
            "13.《k》\nhttps://books.example/d?id=1235  ab\\12\n");
  // The 0xff byte becomes the three bytes of U+FFFD, written in an ordinary literal because a raw
  // one would keep the \x escapes as text.
  EXPECT_EQ(formatRecord(link, RecordFormat::kJsonLines),
            R"({"number":12,"kind":"link","title":"上\r\n下)"
            "\xEF\xBF\xBD"
            R"(》","link":"https://ct/a\"b","code":null,"page":3,)"
            R"("book_id":"1234"})"
            "\n");
  EXPECT_EQ(formatRecord(key, RecordFormat::kJsonLines),
            R"({"number":13,"kind":"key","title":"k》",)"
            R"("link":"https://books.example/d?id=1235","code":"ab\\12",)"
            R"("page":3,"book_id":"1235"})"
            "\n");
}

}  // namespace
