#include "output/record_format.h"

#include <gtest/gtest.h>

namespace {

TEST(RecordFormatTest, TextKeepsBytesAndTheOthersCleanThem) {
  const std::string title = "上\r\n下\xff &amp;》";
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

// A field a spreadsheet would run as a formula is made text with a leading
// "'" in csv, a reference that decodes to one included; jsonl keeps the
// value as it reads.
TEST(RecordFormatTest, CsvFieldsThatBeginAsFormulasAreText) {
  struct Case {
    std::string_view title;
    std::string_view link;
    std::string_view code;
    std::string csv;
    std::string json;
  } cases[] = {
      {"=HYPERLINK(\"http://x\",\"a\")》", "=cmd|' /C calc'!A0", "@SUM(1)",
       R"x(1,key,"'=HYPERLINK(""http://x"",""a"")",'=cmd|' /C calc'!A0,'@SUM(1),2,9)x",
       R"x({"number":1,"kind":"key","title":"=HYPERLINK(\"http://x\",\"a\")",)x"
       R"x("link":"=cmd|' /C calc'!A0","code":"@SUM(1)","page":2,"book_id":"9"})x"},
      {"&#43;1》", "-2", "+3", "1,key,'+1,'-2,'+3,2,9",
       R"x({"number":1,"kind":"key","title":"+1","link":"-2","code":"+3",)x"
       R"x("page":2,"book_id":"9"})x"},
      {"&#61;1》", "&#9;=2", "\r=4", "1,key,'=1,'\t=2,\"'\r=4\",2,9",
       R"x({"number":1,"kind":"key","title":"=1","link":"\t=2","code":"\r=4",)x"
       R"x("page":2,"book_id":"9"})x"},
      // Only the first character counts, that of the title as a reader
      // sees it, without the white space before it.
      {" =1 》", "a=b", "1-2", "1,key,'=1,a=b,1-2,2,9",
       R"x({"number":1,"kind":"key","title":"=1","link":"a=b","code":"1-2",)x"
       R"x("page":2,"book_id":"9"})x"},
  };
  for (const Case& c : cases) {
    BookRecord rec{1, 2, "9", c.title, c.link, c.code};
    EXPECT_EQ(formatRecord(rec, RecordFormat::kCsv), c.csv + "\r\n") << c.title;
    EXPECT_EQ(formatRecord(rec, RecordFormat::kJsonLines), c.json + "\n")
        << c.title;
  }
}

}  // namespace
