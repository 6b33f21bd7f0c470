#include "output/atom_feed.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "base/unique_fd.h"
#include "testing/temp_dir.h"

namespace {

// A book handed to the feed: its ID, the run that first saw it, its
// records' count.
struct Book {
  std::string id;
  int64_t firstRun;
  int records;
};

// The feed of `books`, in the site's order, as a dump hands them over.
std::string feedOf(const std::vector<Book>& books, const CatalogueHead& head) {
  TempDir dir;
  const std::string path = dir.file("new.atom");
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  EXPECT_TRUE(fd.valid());
  std::unique_ptr<RecordSink> feed = atomFeed(fd.get(), path);
  EXPECT_TRUE(feed->begin(head).ok());
  int64_t number = 0;
  for (size_t i = 0; i < books.size(); ++i) {
    const Book& b = books[i];
    // Seen a second apart, in the site's order.
    const std::string seen = "2026-03-01 10:" + std::to_string(10 + i / 60) +
                             ":" + (i % 60 < 10 ? "0" : "") +
                             std::to_string(i % 60);
    for (int r = 0; r < b.records; ++r) {
      const std::string link =
          "https://ct.example/" + b.id + "/" + std::to_string(r);
      BookRecord rec{++number, 1, b.id, "T" + b.id + "》", link, std::nullopt};
      const std::string title = "T" + b.id;
      EXPECT_TRUE(
          feed->write(rec, {seen, b.firstRun, false, title, link}).ok());
    }
  }
  EXPECT_TRUE(feed->end().ok());
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> allOf(const std::string& text,
                               const std::string& pattern) {
  std::vector<std::string> out;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re);
       it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// 250 books of runs given out of order, some of several records: the feed
// holds the 100 that come first by run, descending, then site order, one
// entry each, in that order.
TEST(AtomFeedTest, HoldsTheNewestHundredBooksNewestFirst) {
  std::vector<Book> books;
  for (int i = 0; i < 250; ++i) {
    books.push_back({"b" + std::to_string(i), (i * 7) % 5, 1 + i % 3});
  }
  const std::string feed =
      feedOf(books, {"https://Books.example:8443", "2026-03-02 06:30:00", ""});

  std::vector<Book> wanted = books;
  std::stable_sort(
      wanted.begin(), wanted.end(),
      [](const Book& a, const Book& b) { return a.firstRun > b.firstRun; });
  wanted.resize(kFeedNewestBooks);
  std::vector<std::string> ids;
  for (const Book& b : wanted) {
    ids.push_back("tag:books.example,2026:book/" + b.id);
  }
  EXPECT_EQ(allOf(feed, "<entry>\n    <id>([^<]*)</id>"), ids);
  EXPECT_EQ(allOf(feed, "\n  <id>([^<]*)</id>"),
            std::vector<std::string>{"tag:books.example,2026:catalogue"});
  // The feed's own time is the update's end.
  EXPECT_EQ(allOf(feed, "\n  <updated>([^<]*)</updated>"),
            std::vector<std::string>{"2026-03-02T06:30:00Z"});
  // Each way of a book in its entry's content, once.
  EXPECT_EQ(allOf(feed, "href=&quot;(https://ct.example/b2/\\d)").size(), 3u);
}

// With a day, every book handed over is kept; without an update, the
// feed's time is the latest first sighting.
TEST(AtomFeedTest, ADayKeepsEveryBookHandedOver) {
  std::vector<Book> books;
  for (int i = 0; i < 130; ++i) {
    books.push_back({"b" + std::to_string(i), 2, 1});
  }
  const std::string feed =
      feedOf(books, {"https://books.example", "", "2026-03-01"});
  EXPECT_EQ(allOf(feed, "<entry>\n    <id>([^<]*)</id>").size(), 130u);
  EXPECT_EQ(allOf(feed, "\n  <updated>([^<]*)</updated>"),
            std::vector<std::string>{"2026-03-01T10:12:09Z"});
}

}  // namespace
