#include "store/catalogue_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "store/sqlite_statement.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const std::string kSite = "https://books.example";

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
Book makeBook(int id, size_t titles, size_t ways, bool key) {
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
std::vector<Book> books(int first, int count) {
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

std::vector<Book> concat(std::vector<std::vector<Book>> parts) {
  std::vector<Book> out;
  for (auto& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// A record as a line, the same for what a harvest writes and a dump gives.
std::string line(int64_t number, int64_t page, std::string_view id,
                 std::string_view title, std::string_view reader,
                 std::string_view link, std::optional<std::string_view> code) {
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
std::vector<std::string> harvestOf(const Site& s) {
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
std::vector<std::string> onPage(std::vector<std::string> lines,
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

std::vector<std::string> dumpOf(CatalogueStore& store) {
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
ListingPage listing(const Site& s, int64_t page,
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
int64_t putPages(CatalogueStore& store, const Site& s, int64_t first,
                 int64_t last, const std::set<std::string>& known = {},
                 const std::string& run = "run") {
  EXPECT_TRUE(store.startRun(run, "start").ok());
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
int64_t putNew(CatalogueStore& store, const Site& s, bool toTheEnd) {
  KnownBooks known = store.knownBooks(kSite);
  EXPECT_TRUE(known.err.ok()) << known.err.text();
  const std::set<std::string> ids(known.ids.begin(), known.ids.end());
  EXPECT_TRUE(store.startRun("update", "start").ok());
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
std::vector<std::string> rows(const std::string& path, const char* query) {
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

// Runs `sql` on the database at `path` through a connection of its own.
void execute(const std::string& path, const char* sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
      SQLITE_OK);
  SqliteDb db(raw);
  ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK)
      << sql << ": " << sqlite3_errmsg(raw);
}

// Everything a store holds, time stamps and places included.
std::vector<std::string> everything(const std::string& path) {
  std::vector<std::string> out;
  for (const char* q :
       {"SELECT * FROM sites ORDER BY site_id",
        "SELECT * FROM books ORDER BY site_id, place",
        "SELECT * FROM records ORDER BY site_id, book_id, title_index, way",
        "SELECT * FROM runs ORDER BY run_key"}) {
    std::vector<std::string> r = rows(path, q);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The directory's files with their contents.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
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

void tell(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) {
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// "<fault> <message>", as a child reports a failure.
std::string report(const StoreError& err) {
  return std::to_string(static_cast<int>(err.fault)) + " " + err.text();
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("booklist-store-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "books.db").string();
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  StoreSettings settings(const std::string& path = "") {
    StoreSettings s;
    s.path = path.empty() ? path_ : path;
    s.busyWait = std::chrono::seconds(2);
    s.clock = [this] { return now_; };
    return s;
  }
  std::unique_ptr<CatalogueStore> open(const std::string& path = "") {
    OpenedStore opened = CatalogueStore::open(settings(path));
    EXPECT_TRUE(opened.err.ok()) << opened.err.text();
    return std::move(opened.store);
  }

  fs::path dir_;
  std::string path_;
  int64_t now_ = 1714564800;  // 2024-05-01 12:00:00 UTC
};

TEST_F(StoreTest, AHarvestDumpsAsItWasWritten) {
  Site site{books(1, 15)};
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(putPages(*store, site, 1, site.pages()), 15);
  EXPECT_EQ(dumpOf(*store), harvestOf(site));
  StoreCounts n = store->counts(kSite);
  ASSERT_TRUE(n.err.ok()) << n.err.text();
  EXPECT_EQ(n.books, 15);
  EXPECT_EQ(n.harvestedBooks, 15);
  EXPECT_EQ(n.records, static_cast<int64_t>(harvestOf(site).size()));
  // Another site's catalogue is its own.
  EXPECT_TRUE(store
                  ->dump("https://other.example",
                         [](const DumpedRecord&) {
                           ADD_FAILURE() << "a record of another site";
                           return true;
                         })
                  .ok());
  // Closed and opened again, it holds the same.
  store.reset();
  store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(dumpOf(*store), harvestOf(site));
}

TEST_F(StoreTest, AHarvestAgainIsSeenAgainNeverStoredTwice) {
  Site before{books(1, 9)};
  auto store = open();
  ASSERT_TRUE(store);
  putPages(*store, before, 1, before.pages());

  // A day later: book 2's link changed, book 3's first title lost its
  // second way.
  now_ += 86400;
  Site after = before;
  after.books[1].download.records[0].link = "https://ct.example/f/moved";
  std::vector<StoredRecord>& three = after.books[2].download.records;
  three.erase(three.begin() + 1);
  EXPECT_EQ(putPages(*store, after, 1, after.pages()), 0);

  EXPECT_EQ(dumpOf(*store), harvestOf(after));
  EXPECT_EQ(rows(path_, "SELECT count(*), count(DISTINCT book_id) FROM books"),
            std::vector<std::string>{"9|9"});
  EXPECT_EQ(rows(path_, "SELECT count(*) FROM records"),
            std::vector<std::string>{std::to_string(harvestOf(after).size())});
  EXPECT_EQ(
      rows(path_,
           "SELECT book_id, first_seen, last_seen FROM books WHERE "
           "book_id IN ('1', '2') ORDER BY book_id"),
      (std::vector<std::string>{"1|2024-05-01 12:00:00|2024-05-02 12:00:00",
                                "2|2024-05-01 12:00:00|2024-05-02 12:00:00"}));
  // A record unchanged keeps its first sighting; a changed one is new; one
  // the page no longer has is gone.
  EXPECT_EQ(rows(path_,
                 "SELECT book_id, title_index, way, first_seen, last_seen FROM "
                 "records WHERE book_id IN ('1', '2', '3') ORDER BY book_id, "
                 "title_index, way"),
            (std::vector<std::string>{
                "1|0|0|2024-05-01 12:00:00|2024-05-02 12:00:00",
                "2|0|0|2024-05-02 12:00:00|2024-05-02 12:00:00",
                "3|0|0|2024-05-01 12:00:00|2024-05-02 12:00:00",
                "3|1|0|2024-05-01 12:00:00|2024-05-02 12:00:00",
                "3|1|1|2024-05-01 12:00:00|2024-05-02 12:00:00"}));
}

TEST_F(StoreTest, UpdatesDumpAsAFreshHarvestOfTheSiteAsItNowStands) {
  const std::vector<Book> old = books(100, 14);  // pages of 4, 4, 4 and 2
  auto without = [&](int id) {
    std::vector<Book> out;
    for (const Book& b : old) {
      if (b.id != std::to_string(id)) {
        out.push_back(b);
      }
    }
    return out;
  };
  auto slice = [&](size_t from, size_t to) {
    return std::vector<Book>(old.begin() + from, old.begin() + to);
  };
  struct Update {
    std::vector<Book> books;  // the site as it now stands
    bool toTheEnd;            // walked to the last page, else until known
  };
  struct Case {
    const char* name;
    std::vector<Update> updates;
  } cases[] = {
      {"five new at the front", {{concat({books(1, 5), old}), false}}},
      {"more than a page new at the front",
       {{concat({books(1, 9), old}), false}}},
      {"new at the front, twice",
       {{concat({books(11, 3), old}), false},
        {concat({books(1, 2), books(11, 3), old}), false}}},
      {"one new in the middle of a page",
       {{concat({slice(0, 5), books(1, 1), slice(5, 14)}), true}}},
      {"a page's worth new in the middle",
       {{concat({slice(0, 6), books(1, 4), slice(6, 14)}), true}}},
      {"new on the last page", {{concat({old, books(1, 1)}), true}}},
      {"new at the front and on a later page",
       {{concat({books(1, 2), slice(0, 9), books(11, 3), slice(9, 14)}),
         true}}},
      // Each new book halves the gap after the first: after some twenty,
      // no place is left there, and the places are spread out again.
      {"a new book after the first, day after day",
       [&] {
         std::vector<Update> days;
         std::vector<Book> now = old;
         for (int day = 1; day <= 30; ++day) {
           now.insert(now.begin() + 1, books(day, 1).front());
           days.push_back({now, false});
         }
         return days;
       }()},
      // A catalogue that moves an updated book up to its front.
      {"a book moved to the front",
       {{concat({{old[9]}, without(109)}), false}}},
      {"a book moved to the front, with new ones",
       {{concat({books(1, 2), {old[9]}, without(109)}), false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto store = open();
    ASSERT_TRUE(store);
    putPages(*store, Site{old}, 1, Site{old}.pages());
    std::set<std::string> stored;
    for (const Book& b : old) {
      stored.insert(b.id);
    }
    for (const Update& u : c.updates) {
      int64_t fresh = 0;
      for (const Book& b : u.books) {
        fresh += stored.insert(b.id).second ? 1 : 0;
      }
      const Site now{u.books};
      EXPECT_EQ(putNew(*store, now, u.toTheEnd), fresh);
      EXPECT_EQ(dumpOf(*store), harvestOf(now));
    }
  }
}

TEST_F(StoreTest, ABookWhoseDownloadPageFailedIsFetchedByALaterRun) {
  const Site site{books(1, 8)};
  auto store = open();
  ASSERT_TRUE(store);
  // Book 2's download page failed, so books 3 and 4 were not fetched.
  ListingPage first = listing(site, 1);
  for (size_t i = 1; i < 4; ++i) {
    first.books[i].download.reset();
  }
  ASSERT_TRUE(store->startRun("run", "").ok());
  ASSERT_TRUE(store->putPage("run", first, "page 1").err.ok());
  ASSERT_TRUE(store->putPage("run", listing(site, 2), "page 2").err.ok());
  KnownBooks known = store->knownBooks(kSite);
  ASSERT_TRUE(known.err.ok());
  // Book 7's download page has no way: it is read again too.
  EXPECT_EQ(known.ids, (std::unordered_set<std::string>{"1", "5", "6", "8"}));
  // The dump is the harvest that failed: the books not read took no number.
  Site failed = site;
  failed.books.erase(failed.books.begin() + 1, failed.books.begin() + 4);
  // ...and the books after them stand where the site has them.
  const std::vector<std::string> expected =
      onPage(harvestOf(failed), {"5", "6", "7", "8"}, 2);
  EXPECT_EQ(dumpOf(*store), expected);
  // A book it has keeps its records when its download page fails.
  ListingPage again = listing(site, 2);
  again.books[0].download.reset();
  ASSERT_TRUE(store->putPage("run", again, "page 2").err.ok());
  EXPECT_EQ(dumpOf(*store), expected);

  EXPECT_EQ(putNew(*store, site, true), 3);
  EXPECT_EQ(dumpOf(*store), harvestOf(site));
}

// A harvest writes a book named twice twice, under two numbers; the store
// holds it once, where it was named last.
TEST_F(StoreTest, ABookNamedTwiceStandsWhereItWasNamedLast) {
  auto byID = [](std::vector<int> ids) {
    std::vector<Book> out;
    for (int id : ids) {
      out.push_back(books(id, 1).front());
    }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<Book> named;   // as the listing pages name them
    std::vector<Book> stored;  // as the store holds them
    std::set<std::string> onPage2;
  } cases[] = {
      {"on two pages",
       byID({1, 2, 3, 4, 5, 2, 6, 7}),
       byID({1, 3, 4, 5, 2, 6, 7}),
       {"5"}},
      {"twice on a page", byID({1, 2, 1, 3, 4}), byID({2, 1, 3, 4}), {"4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto store = open();
    ASSERT_TRUE(store);
    const Site site{c.named};
    putPages(*store, site, 1, site.pages());
    EXPECT_EQ(dumpOf(*store), onPage(harvestOf(Site{c.stored}), c.onPage2, 2));
  }
}

// A record of a title the book does not have would take another book's
// number in every dump after it.
TEST_F(StoreTest, APageThatBreaksTheContractIsNotWritten) {
  const Site site{books(1, 3)};  // book 3 has two titles of two ways
  auto store = open();
  ASSERT_TRUE(store);
  struct Case {
    const char* name;
    std::string runKey;
    std::function<void(ListingPage&)> spoil;
    std::string why;
  } cases[] = {
      {"no run key", "", [](ListingPage&) {}, "no run key"},
      {"no site", "run", [](ListingPage& p) { p.site.clear(); }, "no site"},
      {"a book without an ID", "run",
       [](ListingPage& p) { p.books[1].bookID.clear(); },
       "a book without an ID"},
      {"a title the page has not", "run",
       [](ListingPage& p) { p.books[0].download->records[0].titleIndex = 1; },
       "book 1: a record of title 1 out of order or of 1 titles"},
      {"records out of title order", "run",
       [](ListingPage& p) {
         std::vector<StoredRecord>& r = p.books[2].download->records;
         std::swap(r[0], r[3]);
       },
       "book 3: a record of title 0 out of order or of 2 titles"},
  };
  for (const Case& c : cases) {
    ListingPage page = listing(site, 1);
    c.spoil(page);
    PutResult put = store->putPage(c.runKey, page, "page 1");
    EXPECT_EQ(put.err.fault, StoreFault::kInvalid) << c.name;
    EXPECT_EQ(put.err.text(), "write " + path_ + ": page 1: " + c.why)
        << c.name;
  }
  EXPECT_EQ(rows(path_,
                 "SELECT (SELECT count(*) FROM books) + (SELECT "
                 "count(*) FROM runs)"),
            std::vector<std::string>{"0"});
}

TEST_F(StoreTest, ThePagesBytesComeBackByteForByte) {
  using namespace std::string_literals;
  Book odd{"7", {}};
  // Bytes that are not UTF-8, a CR LF, a NUL, a title over two lines.
  odd.download.titles = {
      {"A\xff\xfe B\r\n第二行\0X》"s, "A\xEF\xBF\xBD\xEF\xBF\xBD B 第二行"},
      {"\xe4\xb8》"s, "\xEF\xBF\xBD"}};
  odd.download.records = {
      {0, "https://ct.example/f/\x80?a=1&amp;b=2"s, std::nullopt},
      {1, kSite + "/wp-content/plugins/ordown/download1.php?id=7",
       "ab\r\n\xff\0"s}};
  Site site{{odd, makeBook(8, 1, 1, false)}};
  auto store = open();
  ASSERT_TRUE(store);
  putPages(*store, site, 1, 1);
  EXPECT_EQ(dumpOf(*store), harvestOf(site));
  // As bytes in the database too, for the sqlite3 shell to read.
  EXPECT_EQ(rows(path_,
                 "SELECT hex(title_html), hex(code) FROM records WHERE "
                 "book_id = '7' ORDER BY title_index"),
            (std::vector<std::string>{"41FFFE20420D0AE7ACACE4BA8CE8A18C0058E3"
                                      "808B|",
                                      "E4B8E3808B|61620D0AFF00"}));
}

TEST_F(StoreTest, FilesThatAreNoStoreOfOursAreRefusedUnchanged) {
  auto makeStore = [this] {
    auto store = open();
    ASSERT_TRUE(store);
    putPages(*store, Site{books(1, 60)}, 1, 15);
  };
  auto overwrite = [this](off_t at, std::string_view bytes) {
    int fd = ::open(path_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string message;  // after the path; a prefix for damage
  } cases[] = {
      {"a text file",
       [this] {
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
         execute(path_, "PRAGMA journal_mode = WAL; CREATE TABLE t (x);");
       },
       " is not a catalogue store (an SQLite database of another program); "
       "left unchanged"},
      {"a newer version",
       [&] {
         makeStore();
         execute(path_, "PRAGMA user_version = 2");
       },
       " is a catalogue store of version 2, newer than this program's 1; "
       "left unchanged"},
      {"a store without its tables",
       [&] {
         makeStore();
         execute(path_, "DROP TABLE runs");
       },
       " is damaged (tables missing); left unchanged"},
      {"a store with damaged pages",
       [&] {
         makeStore();
         // Page 3 on, each page's type byte: no b-tree page has type 0x55.
         const auto size = static_cast<off_t>(fs::file_size(path_));
         for (off_t page = 2; page * 4096 < size; ++page) {
           overwrite(page * 4096, "\x55\x55\x55\x55");
         }
       },
       " is damaged ("},
      {"a store with a damaged header",
       [&] {
         makeStore();
         overwrite(0, "SQLite format 4");
       },
       " is not a catalogue store (not an SQLite database); left unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    c.make();
    const auto before = snapshot(dir_);
    for (bool readOnly : {false, true}) {
      StoreSettings s = settings();
      s.readOnly = readOnly;
      OpenedStore opened = CatalogueStore::open(s);
      EXPECT_FALSE(opened.store);
      EXPECT_EQ(opened.err.fault, StoreFault::kRefused);
      EXPECT_TRUE(opened.err.text().starts_with(path_ + c.message))
          << opened.err.text();
      EXPECT_TRUE(before == snapshot(dir_)) << "the files changed";
    }
  }
}

TEST_F(StoreTest, ASecondRunWaitsForTheFirstThenGivesUp) {
  ASSERT_TRUE(open());
  struct Case {
    const char* name;
    milliseconds holdFor;  // until let go, at the most
    bool opens;
  } cases[] = {
      {"the first run goes on", milliseconds(30000), false},
      {"the first run ends within the wait", milliseconds(300), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child first([&](int in, int out) {
      OpenedStore held = CatalogueStore::open(settings());
      tell(out, held.err.ok() ? "held" : report(held.err));
      pollfd wait{in, POLLIN, 0};
      ::poll(&wait, 1, static_cast<int>(c.holdFor.count()));
    });
    ASSERT_EQ(first.read(4), "held");
    StoreSettings s = settings();
    s.busyWait = milliseconds(1000);
    const auto start = std::chrono::steady_clock::now();
    OpenedStore second = CatalogueStore::open(s);
    const auto waited = std::chrono::steady_clock::now() - start;
    if (c.opens) {
      EXPECT_TRUE(second.err.ok()) << second.err.text();
      continue;
    }
    EXPECT_GE(waited, s.busyWait);
    EXPECT_EQ(second.err.fault, StoreFault::kBusy);
    EXPECT_EQ(second.err.text(),
              path_ + " is in use by process " + std::to_string(first.pid()) +
                  " (another run writing to the same store; waited 1 s)");
    // A reader does not wait for a run.
    s.readOnly = true;
    EXPECT_TRUE(CatalogueStore::open(s).err.ok());
  }
}

TEST_F(StoreTest, AReaderDumpsWhileARunWrites) {
  const Site site{books(1, 12)};
  auto writer = open();
  ASSERT_TRUE(writer);
  putPages(*writer, site, 1, 2);
  StoreSettings s = settings();
  s.readOnly = true;
  OpenedStore reader = CatalogueStore::open(s);
  ASSERT_TRUE(reader.err.ok()) << reader.err.text();
  putPages(*writer, site, 3, 3);
  EXPECT_EQ(dumpOf(*reader.store), harvestOf(site));
  PutResult put = reader.store->putPage("run", listing(site, 1), "");
  EXPECT_EQ(put.err.fault, StoreFault::kInvalid);
  EXPECT_EQ(put.err.text(), "write " + path_ + ": opened for reading only");
}

TEST_F(StoreTest, TheResumeStateTravelsWithItsRun) {
  const Site site{books(1, 12)};
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->startRun("a", "{\"next_page\":1}").ok());
  EXPECT_EQ(store->resume("a").state, "{\"next_page\":1}");
  ASSERT_TRUE(store->putPage("a", listing(site, 1), "after 1").err.ok());
  // Listing page 2 failed: no book, only the state.
  ASSERT_TRUE(
      store->putPage("a", ListingPage{kSite, 2, {}}, "after 2").err.ok());
  EXPECT_EQ(store->resume("a").state, "after 2");
  // Another run's state is its own.
  ASSERT_TRUE(store->saveResume("b", "b's").ok());
  // Page 3's books follow those of the run's page before it.
  ASSERT_TRUE(store->putPage("a", listing(site, 3), "after 3").err.ok());
  Site seen = site;
  seen.books.erase(seen.books.begin() + 4, seen.books.begin() + 8);
  EXPECT_EQ(dumpOf(*store),
            onPage(harvestOf(seen), {"9", "10", "11", "12"}, 3));
  EXPECT_EQ(store->resume("a").state, "after 3");
  ASSERT_TRUE(store->finishRun("a").ok());
  EXPECT_FALSE(store->resume("a").state.has_value());
  EXPECT_EQ(store->resume("b").state, "b's");
  EXPECT_TRUE(store->finishRun("a").ok());
}

TEST_F(StoreTest, AKillAtAnyMomentLeavesWholePagesAndTheRunGoesOn) {
  Site site{books(1, 240), 40};  // 6 pages of 40 books
  // The whole run in one process, from a store not there yet, or on from
  // where its resume state says. `mark` hears 'o' once the store is open,
  // then 'b' and 'e' around each page.
  auto run = [&](const std::string& path,
                 const std::function<void(char)>& mark) {
    OpenedStore opened = CatalogueStore::open(settings(path));
    if (!opened.err.ok()) {
      return;
    }
    CatalogueStore& store = *opened.store;
    ResumeState resume = store.resume("run");
    int64_t next = 1;
    if (resume.state) {
      next = std::stoll(resume.state->substr(5)) + 1;
    } else if (!store.startRun("run", "page 0").ok()) {
      return;
    }
    mark('o');
    for (int64_t p = next; p <= site.pages(); ++p) {
      mark('b');
      if (!store.putPage("run", listing(site, p), "page " + std::to_string(p))
               .err.ok()) {
        return;
      }
      mark('e');
    }
  };
  auto unheard = [](char) {};
  const std::string reference = (dir_ / "reference.db").string();
  const auto start = std::chrono::steady_clock::now();
  auto made = start;
  run(reference, [&](char m) {
    if (m == 'o') {
      made = std::chrono::steady_clock::now();
    }
  });
  const auto pages = std::chrono::steady_clock::now() - made;
  const auto making = made - start;
  const std::vector<std::string> whole = everything(reference);
  ASSERT_GT(whole.size(), 240u);

  int inside = 0;  // kills while a page was being put
  for (unsigned seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string path =
        (dir_ / ("killed" + std::to_string(seed) + ".db")).string();
    std::mt19937 draw(seed);
    // The first two kills while the store is made, the others while its
    // pages are put.
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
        (seed <= 2 ? making : pages) *
        std::uniform_real_distribution<double>(0, 1.1)(draw));
    {
      Child child([&](int, int out) {
        run(path, [out](char m) { tell(out, std::string_view(&m, 1)); });
      });
      if (seed > 2) {
        (void)child.read(1);  // 'o'
      }
      std::this_thread::sleep_for(delay);
      child.kill();
      std::string marks = child.read();
      inside += !marks.empty() && marks.back() == 'b' ? 1 : 0;
    }
    if (fs::exists(path)) {
      auto store = open(path);
      ASSERT_TRUE(store) << "the store after the kill";
      // The store holds the pages its resume state says, whole.
      ResumeState resume = store->resume("run");
      int64_t done = resume.state && resume.state->starts_with("page ")
                         ? std::stoll(resume.state->substr(5))
                         : 0;
      Site part{
          std::vector<Book>(site.books.begin(), site.books.begin() + done * 40),
          40};
      EXPECT_EQ(dumpOf(*store), harvestOf(part));
    }
    run(path, unheard);
    EXPECT_EQ(everything(path), whole);
  }
  EXPECT_GT(inside, 0) << "no kill landed within a page's transaction";
}

// A child that cannot write the store: a read-only file, and for root, who
// writes any file, also another user's directory.
TEST_F(StoreTest, AStoreThatCannotBeWrittenFailsWithIoAndLosesNothing) {
  const Site site{books(1, 12)};
  {
    auto store = open();
    ASSERT_TRUE(store);
    putPages(*store, site, 1, 2);
  }
  const auto before = snapshot(dir_);
  fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read |
                             fs::perms::others_read);
  Child child([&](int, int out) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      tell(out, "cannot become nobody");
      return;
    }
    OpenedStore opened = CatalogueStore::open(settings());
    if (opened.err.ok()) {
      tell(out,
           report(opened.store->putPage("run", listing(site, 3), "x").err));
      return;
    }
    tell(out, report(opened.err));
  });
  const std::string said = child.read();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(said, "3 open " + path_ + ": permission denied");  // kIo
  EXPECT_TRUE(before == snapshot(dir_)) << "the files changed";
  fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add);
  auto store = open();
  ASSERT_TRUE(store);
  Site two{std::vector<Book>(site.books.begin(), site.books.begin() + 8)};
  EXPECT_EQ(dumpOf(*store), harvestOf(two));
}

// The file size limit stands in for a full disk: the write that crosses it
// fails, as on a full one.
TEST_F(StoreTest, AFullDiskFailsWithIoAndLosesNothing) {
  const Site site{books(1, 8)};
  {
    auto store = open();
    ASSERT_TRUE(store);
    putPages(*store, site, 1, 2);
  }
  Site big{books(1000, 400), 400};
  Child child([&](int, int out) {
    OpenedStore opened = CatalogueStore::open(settings());
    if (!opened.err.ok()) {
      tell(out, "open: " + report(opened.err));
      return;
    }
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    tell(out, report(opened.store->putPage("run", listing(big, 1), "big").err));
  });
  EXPECT_EQ(child.read(), "3 write " + path_ + ": disk I/O error");
  EXPECT_EQ(child.wait(), 0);
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(dumpOf(*store), harvestOf(site));
  EXPECT_EQ(store->resume("run").state, "page 2");
}

// Prints the size a record takes, in a catalogue of the size the
// benchmarks harvest: 200 pages of 21 books.
TEST_F(StoreTest, ARecordTakesAFewHundredBytesAtMost) {
  Site site{{}, 21};
  for (int id = 1; id <= 4200; ++id) {
    Book b{std::to_string(40000 + id), {}};
    std::string title = "中华经典名著全本全注全译丛书：第" + b.id + "册》";
    b.download.titles = {{title, title.substr(0, title.size() - 3)}};
    for (int w = 0; w < 1 + id % 2; ++w) {
      b.download.records.push_back(
          {0,
           "https://url48.ctfile.example/f/25959007-" + b.id + "-186019?p=4080",
           std::nullopt});
    }
    site.books.push_back(std::move(b));
  }
  int64_t records = 0;
  {
    auto store = open();
    ASSERT_TRUE(store);
    putPages(*store, site, 1, site.pages());
    records = store->counts(kSite).records;
  }
  ASSERT_EQ(records, 6300);
  const double perRecord =
      static_cast<double>(fs::file_size(path_)) / static_cast<double>(records);
  std::cout << "store: " << fs::file_size(path_) << " bytes for " << records
            << " records, " << static_cast<int>(perRecord)
            << " bytes a record\n";
  RecordProperty("bytes_per_record", static_cast<int>(perRecord));
  EXPECT_LT(perRecord, 400);
}

}  // namespace
