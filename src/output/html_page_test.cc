/*
 * Writes four books through htmlPage into a temporary file, then cuts the JSON out of the finished
 * page and compares it with what went in. Titles, addresses and codes carry markup that would end
 * or disturb a script element if written raw.
 */
#include "output/html_page.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/unique_fd.h"
#include "testing/temp_dir.h"

namespace {

// The page's data is JSON within a script element: no title, link or code
// of the site may end the element or open a comment in it, and each reads
// back as the reader's text it was.
TEST(HtmlPageTest, SiteTextsCannotLeaveTheDataElement) {
  const std::string titles[] = {
      "</script><script>alert(1)</script>",
      "<!-- <script>",
      "a & b > c\u2028d\u2029e",
      "]]>\"'\\",
  };
  TempDir dir;
  const std::string path = dir.file("books.html");
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  ASSERT_TRUE(fd.valid());
  std::unique_ptr<RecordSink> page = htmlPage(fd.get(), path);
  ASSERT_TRUE(page->begin({"https://books.example", "", ""}).ok());
  int64_t number = 0;
  for (const std::string& title : titles) {
    // A new ID each time makes every record a book of its own, so its title is written out, not
    // null, at books[i][4][0][0].
    const std::string id = std::to_string(++number);
    // The link with its reference, then the same address decoded: the page writes the second, so
    // "&" is expected back, not "&amp;".
    const std::string link = "https://ct/</script>&amp;" + id;
    const std::string url = "https://ct/</script>&" + id;
    BookRecord rec{number, 1, id, "x》", link, std::string_view("</SCRIPT ")};
    ASSERT_TRUE(
        page->write(rec, {"2026-03-01 10:00:00", 1, false, title, url}).ok());
  }
  ASSERT_TRUE(page->end().ok());
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string html = text.str();

  const std::string open = "<script type=application/json id=books>";
  const size_t from = html.find(open);
  ASSERT_NE(from, std::string::npos);
  // The first end tag after the opening one: had a title leaked its own, the data would stop there
  // and not parse.
  const size_t to = html.find("</script>", from);
  ASSERT_NE(to, std::string::npos);
  const std::string data =
      html.substr(from + open.size(), to - from - open.size());
  for (std::string_view never : {"<", ">", "&", "\u2028", "\u2029"}) {
    EXPECT_EQ(data.find(never), std::string::npos) << never;
  }
  const nlohmann::json books = nlohmann::json::parse(data);
  ASSERT_EQ(books.size(), std::size(titles));
  for (size_t i = 0; i < books.size(); ++i) {
    EXPECT_EQ(books[i][4][0][0], titles[i]);
    EXPECT_EQ(books[i][4][0][1],
              "https://ct/</script>&" + std::to_string(i + 1));
    EXPECT_EQ(books[i][4][0][2], "</SCRIPT ");
  }
}

}  // namespace
