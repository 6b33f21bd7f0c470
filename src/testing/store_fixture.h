#ifndef BOOKLIST_SRC_TESTING_STORE_FIXTURE_H_
#define BOOKLIST_SRC_TESTING_STORE_FIXTURE_H_

// What the store's tests share: a site of books of every kind, the lines a
// harvest of it writes and a dump of the store gives (compared as they
// are), runs that put its pages, the rows of a store read through a
// connection of its own, a child process to hold or kill a store in, and
// StoreTest, whose store lives in a directory of the test's own.
//
//   TEST_F(StoreTest, ...) {
//     Site site{books(1, 15)};  // 4 books a listing page
//     auto store = open();
//     putPages(*store, site, 1, site.pages());
//     EXPECT_EQ(dumpOf(*store), harvestOf(site));
//   }

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harvest/html_text.h"
#include "store/catalogue_store.h"
#include "store/sqlite_statement.h"

inline const std::string kSite = "https://books.example";

// A link as the program's store reads it (StoreSettings::linkText).
inline std::string linkText(std::string_view raw) {
  return htmlAttributeText(raw);
}

// A site: its books in its order, newest first, on listing pages of
// pageSize books.
struct Book {
  std::string id;
  DownloadHarvest download;
};
struct Site {
  std::vector<Book> books;
  size_t pageSize = 4;

  int64_t pages() const {
    return static_cast<int64_t>((books.size() + pageSize - 1) / pageSize);
  }
};

// A book whose download page has `titles` titles and `ways` ways: links,
// or extraction codes with `key`.
inline Book makeBook(int id, size_t titles, size_t ways, bool key) {
  Book b{std::to_string(id), {}};
  for (size_t t = 0; t < titles; ++t) {
    std::string name = "书" + b.id + "-" + std::to_string(t);
    b.download.titles.push_back({name + "》", name});
  }
  for (size_t t = 0; t < titles; ++t) {
    for (size_t w = 0; w < ways; ++w) {
      StoredRecord r;
      r.titleIndex = t;
      if (key) {
        r.link = kSite + "/wp-content/plugins/ordown/download1.php?id=" + b.id;
        r.code = "c" + b.id + "-" + std::to_string(w);
      } else {
        r.link = "https://ct.example/f/" + b.id + "-" + std::to_string(w);
      }
      b.download.records.push_back(std::move(r));
    }
  }
  return b;
}

// Books `first` to `first + count - 1` of all kinds: mostly a title and a
// link; every third two titles of two ways, every fifth key records, every
// seventh a title without any way.
inline std::vector<Book> books(int first, int count) {
  std::vector<Book> out;
  for (int id = first; id < first + count; ++id) {
    out.push_back(makeBook(id, id % 3 == 0 ? 2 : 1,
                           id % 7 == 0   ? 0
                           : id % 3 == 0 ? 2
                                         : 1,
                           id % 5 == 0));
  }
  return out;
}

// A record as a line, the same for what a harvest writes and a dump gives.
inline std::string line(int64_t number, int64_t page, std::string_view id,
                        std::string_view title, std::string_view reader,
                        std::string_view link,
                        std::optional<std::string_view> code) {
  std::string out = std::to_string(number) + " p" + std::to_string(page) + " " +
                    std::string(id) + " 《" + std::string(title) + "|" +
                    std::string(reader) + "|" + std::string(link);
  if (code) {
    out += "  " + std::string(*code);
  }
  return out;
}

// What a harvest of the whole site writes: every title takes the next
// number, and each of its ways gives a record.
inline std::vector<std::string> harvestOf(const Site& s) {
  std::vector<std::string> out;
  int64_t before = 0;
  for (size_t i = 0; i < s.books.size(); ++i) {
    const DownloadHarvest& d = s.books[i].download;
    const int64_t page = static_cast<int64_t>(i / s.pageSize) + 1;
    for (const StoredRecord& r : d.records) {
      const StoredTitle& t = d.titles[r.titleIndex];
      out.push_back(line(
          before + static_cast<int64_t>(r.titleIndex) + 1, page, s.books[i].id,
          t.html, t.readerText, r.link,
          r.code ? std::optional<std::string_view>(*r.code) : std::nullopt));
    }
    before += static_cast<int64_t>(d.titles.size());
  }
  return out;
}

// `lines` with the books in `ids` on listing page `page`.
inline std::vector<std::string> onPage(std::vector<std::string> lines,
                                       const std::set<std::string>& ids,
                                       int64_t page) {
  for (std::string& l : lines) {
    const size_t p = l.find(' ') + 1;
    const size_t id = l.find(' ', p) + 1;
    if (ids.count(l.substr(id, l.find(' ', id) - id))) {
      l.replace(p, id - p, "p" + std::to_string(page) + " ");
    }
  }
  return lines;
}

inline std::vector<std::string> dumpOf(CatalogueStore& store) {
  std::vector<std::string> out;
  StoreError err = store.dump(kSite, [&](const DumpedRecord& r) {
    out.push_back(line(r.number, r.page, r.bookID, r.title, r.readerTitle,
                       r.link, r.code));
    return true;
  });
  EXPECT_TRUE(err.ok()) << err.text();
  return out;
}

// Listing page `page` of the site, the books in `known` not fetched.
inline ListingPage listing(const Site& s, int64_t page,
                           const std::set<std::string>& known = {}) {
  ListingPage out{kSite, page, {}};
  const size_t from = static_cast<size_t>(page - 1) * s.pageSize;
  for (size_t i = from; i < std::min(from + s.pageSize, s.books.size()); ++i) {
    const Book& b = s.books[i];
    out.books.push_back(ListedBook{
        b.id, known.count(b.id) ? std::nullopt : std::optional(b.download)});
  }
  return out;
}

// Puts pages `first` to `last` as a run would; returns the new books.
inline int64_t putPages(CatalogueStore& store, const Site& s, int64_t first,
                        int64_t last, const std::set<std::string>& known = {},
                        const std::string& run = "run") {
  EXPECT_TRUE(store.startRun(run, RunKind::kHarvest, "start").ok());
  int64_t added = 0;
  for (int64_t p = first; p <= last; ++p) {
    PutResult put =
        store.putPage(run, listing(s, p, known), "page " + std::to_string(p));
    EXPECT_TRUE(put.err.ok()) << put.err.text();
    added += put.newBooks;
  }
  return added;
}

// An update that fetches only what is new: with `toTheEnd` it walks every
// page, else it stops after the first page whose books it knew all.
inline int64_t putNew(CatalogueStore& store, const Site& s, bool toTheEnd) {
  KnownBooks known = store.knownBooks(kSite);
  EXPECT_TRUE(known.err.ok()) << known.err.text();
  const std::set<std::string> ids(known.ids.begin(), known.ids.end());
  EXPECT_TRUE(store.startRun("update", RunKind::kUpdate, "start").ok());
  int64_t added = 0;
  for (int64_t p = 1; p <= s.pages(); ++p) {
    ListingPage page = listing(s, p, ids);
    PutResult put = store.putPage("update", page, "page " + std::to_string(p));
    EXPECT_TRUE(put.err.ok()) << put.err.text();
    added += put.newBooks;
    if (!toTheEnd && std::none_of(page.books.begin(), page.books.end(),
                                  [](const ListedBook& b) {
                                    return b.download.has_value();
                                  })) {
      break;
    }
  }
  return added;
}

// The rows `query` gives on the database at `path`, through a connection
// of its own, columns joined by '|'.
inline std::vector<std::string> rows(const std::string& path,
                                     const char* query) {
  std::vector<std::string> out;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  SqliteDb db(raw);
  EXPECT_EQ(rc, SQLITE_OK);
  SqliteStatement st;
  st.prepare(db.get(), query);
  while ((rc = st.step()) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < st.columns(); ++i) {
      row += (i > 0 ? "|" : "") +
             (st.isNull(i) ? std::string("NULL") : std::string(st.text(i)));
    }
    out.push_back(std::move(row));
  }
  EXPECT_EQ(rc, SQLITE_DONE) << query << ": " << sqlite3_errmsg(raw);
  return out;
}

inline std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The directory's files with their contents.
inline std::map<std::string, std::string> snapshot(
    const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out[e.path().filename().string()] = contents(e.path());
  }
  return out;
}

// A child process running `body`, which reads what the parent writes to
// it (end of input when the parent lets it go) and writes its report. It
// is killed and reaped on every way out of the test.
class Child {
 public:
  explicit Child(const std::function<void(int in, int out)>& body) {
    int down[2], up[2];
    if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      body(down[0], up[1]);
      ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    to_ = down[1];
    from_ = up[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    letGo();
    ::close(from_);
  }

  pid_t pid() const { return pid_; }
  // Ends the child's input.
  void letGo() {
    if (to_ >= 0) {
      ::close(to_);
      to_ = -1;
    }
  }
  // What the child writes up to `n` bytes or the end.
  std::string read(size_t n = SIZE_MAX) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
      ssize_t got = ::read(from_, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) {
        break;
      }
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
  // Kills the child and reaps it.
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Waits for the child's end; its exit status.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

inline void tell(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) {
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// "<fault> <message>", as a child reports a failure.
inline std::string report(const StoreError& err) {
  return std::to_string(static_cast<int>(err.fault)) + " " + err.text();
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("booklist-store-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    startAfresh();
    path_ = (dir_ / "books.db").string();
  }
  void TearDown() override {
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    std::filesystem::remove_all(dir_);
  }

  // Empties the test's directory: the case of a table that begins there
  // finds no store and no file of one.
  void startAfresh() {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }

  StoreSettings settings(const std::string& path = "") {
    StoreSettings s;
    s.path = path.empty() ? path_ : path;
    s.busyWait = std::chrono::seconds(2);
    s.clock = [this] { return now_; };
    s.linkText = linkText;
    return s;
  }
  std::unique_ptr<CatalogueStore> open(const std::string& path = "") {
    OpenedStore opened = CatalogueStore::open(settings(path));
    EXPECT_TRUE(opened.err.ok()) << opened.err.text();
    return std::move(opened.store);
  }

  std::filesystem::path dir_;
  std::string path_;
  int64_t now_ = 1714564800;  // 2024-05-01 12:00:00 UTC
};

#endif  // BOOKLIST_SRC_TESTING_STORE_FIXTURE_H_
