/*
 * Pins the exact bytes formatRecord gives. The first test sends the same two records through text,
 * JSON Lines and CSV, so a difference comes from the format alone. The second gives CSV its own
 * delimiters as data, then checks that formatNamed and formatName undo each other.
 */
#include "cli/record_format.h"

#include <gtest/gtest.h>

namespace {

TEST(RecordFormatTest, TextKeepsBytesAndTheOthersCleanThem) {
  // One case for each cleaning step: a CR LF that becomes one space, a byte that is no UTF-8, a
  // character reference, and a final 》, which text output keeps as its closing bracket and the
  // others drop.
  const std::string title = "上\r\n下\xff &amp;》";
  // Without a code the kind is "link", and the code is null in JSON but an empty field in CSV.
  BookRecord link{12, 3, "1234", title, "https://ct/a\"b&amp;c", std::nullopt};
  BookRecord key{13,
                 3,
                 "1235",
                 "k》",
                 "https://books.example/d?id=1235",
                 std::string_view("ab\\12")};
  EXPECT_EQ(formatRecord(link, RecordFormat::kText),
            "12.《上\r\n下\xff &amp;》\nhttps://ct/a\"b&amp;c\n");
  EXPECT_EQ(formatRecord(key, RecordFormat::kText),
            "13.《k》\nhttps://books.example/d?id=1235  ab\\12\n");
  // Titles as a reader sees them, links with references decoded; bytes
  // that are no UTF-8 become U+FFFD.
  EXPECT_EQ(formatRecord(link, RecordFormat::kJsonLines),
            R"({"number":12,"kind":"link","title":"上 下)"
            "\xEF\xBF\xBD"
            R"( &","link":"https://ct/a\"b&c","code":null,"page":3,)"
            R"("book_id":"1234"})"
            "\n");
  EXPECT_EQ(formatRecord(key, RecordFormat::kJsonLines),
            R"({"number":13,"kind":"key","title":"k",)"
            R"("link":"https://books.example/d?id=1235","code":"ab\\12",)"
            R"("page":3,"book_id":"1235"})"
            "\n");
  EXPECT_EQ(formatRecord(link, RecordFormat::kCsv),
            "12,link,上 下\xEF\xBF\xBD &,\"https://ct/a\"\"b&c\",,3,1234\r\n");
  EXPECT_EQ(formatRecord(key, RecordFormat::kCsv),
            "13,key,k,https://books.example/d?id=1235,ab\\12,3,1235\r\n");
}

TEST(RecordFormatTest, CsvQuotesWhatWouldBreakItsRows) {
  // The code's CR LF stays as it is inside quotes, whereas a title's becomes a space.
  BookRecord rec{1, 1, "9", "a, \"b\"》", "x", std::string_view("c\r\nd")};
  EXPECT_EQ(formatRecord(rec, RecordFormat::kCsv),
            "1,key,\"a, \"\"b\"\"\",x,\"c\r\nd\",1,9\r\n");
  EXPECT_EQ(formatHeader(RecordFormat::kCsv),
            "number,kind,title,link,code,page,book_id\r\n");
  EXPECT_EQ(formatHeader(RecordFormat::kText), "");
  for (std::string_view name : {"text", "jsonl", "csv"}) {
    std::optional<RecordFormat> format = formatNamed(name);
    ASSERT_TRUE(format.has_value()) << name;
    EXPECT_EQ(formatName(*format), name);
  }
  EXPECT_FALSE(formatNamed("CSV").has_value());
}

}  // namespace
