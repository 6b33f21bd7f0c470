// A store of schema version 1, made by the program of that version
// (tests/data/store_v1.db, see make_store_v1.py beside it), read as it is
// and upgraded through CatalogueStore.

#include "store/schema_upgrade.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/store_fixture.h"

namespace {

namespace fs = std::filesystem;

const fs::path kVersion1 =
    fs::path(BOOKLIST_SOURCE_DIR) / "tests" / "data" / "store_v1.db";

// What a store of version 1 holds, in the columns both versions have.
std::vector<std::string> version1Rows(const std::string& path) {
  std::vector<std::string> out;
  for (const char* q : {
           "SELECT * FROM sites ORDER BY site_id",
           "SELECT site_id, book_id, place, page, page_position, titles, "
           "title, first_seen, last_seen FROM books ORDER BY site_id, place",
           "SELECT site_id, book_id, title_index, way, kind, hex(title_html), "
           "title, hex(link), code, first_seen, last_seen FROM records ORDER "
           "BY site_id, book_id, title_index, way",
       }) {
    std::vector<std::string> r = rows(path, q);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// The store's objects, and its marks.
std::vector<std::string> schemaOf(const std::string& path) {
  std::vector<std::string> out =
      rows(path,
           "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name");
  out.push_back(rows(path, "PRAGMA user_version").at(0));
  out.push_back(rows(path, "PRAGMA application_id").at(0));
  return out;
}

TEST_F(StoreTest, AStoreOfVersion1IsReadAsItIsAndUpgradedLosingNothing) {
  ASSERT_TRUE(fs::exists(kVersion1)) << kVersion1;
  fs::copy_file(kVersion1, path_);
  const std::string file = contents(path_);
  const std::vector<std::string> kept = version1Rows(path_);
  ASSERT_EQ(kept.size(), 1u + 12u + 12u);
  // Its one run that can go on: key, site, last book, checkpoint, saved.
  const std::vector<std::string> runs = rows(
      path_, "SELECT run_key, site_id, after_book, resume, saved FROM runs");
  ASSERT_EQ(runs.size(), 1u);
  const std::string runKey = runs[0].substr(0, runs[0].find('|'));

  // A dump reads it as it is, and leaves it so.
  std::vector<std::string> dumped;
  {
    StoreSettings s = settings();
    s.readOnly = true;
    OpenedStore reader = CatalogueStore::open(s);
    ASSERT_TRUE(reader.err.ok()) << reader.err.text();
    EXPECT_EQ(reader.upgradedFrom, 0);
    dumped = dumpOf(*reader.store);
  }
  EXPECT_EQ(dumped.size(), 12u);
  EXPECT_EQ(contents(path_), file);

  OpenedStore opened = CatalogueStore::open(settings());
  ASSERT_TRUE(opened.err.ok()) << opened.err.text();
  EXPECT_EQ(opened.upgradedFrom, 1);
  EXPECT_EQ(version1Rows(path_), kept);
  EXPECT_EQ(dumpOf(*opened.store), dumped);
  // The run goes on from where it was.
  ResumeState resume = opened.store->resume(runKey);
  ASSERT_TRUE(resume.state.has_value());
  EXPECT_EQ(runKey + "|1|9|" + *resume.state + "|" +
                rows(path_,
                     "SELECT saved FROM runs WHERE run_key IS NOT "
                     "NULL")[0],
            runs[0]);
  // One run stands for the books of version 1, from the first sighting of
  // a book to the last; the run that can go on follows it.
  const std::string first =
      rows(path_, "SELECT min(first_seen) || '|' || max(last_seen) FROM books")
          .at(0);
  EXPECT_EQ(rows(path_,
                 "SELECT run_id, run_key IS NULL, site_id, only_new, started "
                 "|| '|' || ended, finished, resume IS NULL FROM runs ORDER BY "
                 "run_id"),
            (std::vector<std::string>{"1|1|1|NULL|" + first + "|1|1",
                                      "2|0|1|NULL|NULL|0|0"}));
  EXPECT_EQ(rows(path_, "SELECT DISTINCT first_run FROM books"),
            std::vector<std::string>{"1"});
  // Each link as a browser follows it.
  EXPECT_EQ(rows(path_, "SELECT url FROM records WHERE book_id = '12'"),
            std::vector<std::string>{"https://ct.example/f/12?a=1&b=2"});
  for (const std::string& r : rows(path_, "SELECT link, url FROM records")) {
    const size_t bar = r.find('|');
    EXPECT_EQ(r.substr(bar + 1), linkText(r.substr(0, bar))) << r;
  }
  opened.store.reset();

  // The schema is a new store's, and the next opening upgrades nothing.
  const std::string fresh = (dir_ / "fresh.db").string();
  ASSERT_TRUE(open(fresh));
  EXPECT_EQ(schemaOf(path_), schemaOf(fresh));
  OpenedStore again = CatalogueStore::open(settings());
  ASSERT_TRUE(again.err.ok()) << again.err.text();
  EXPECT_EQ(again.upgradedFrom, 0);
}

TEST_F(StoreTest, AnUpgradeThatFailsLeavesTheStoreAsItWas) {
  fs::copy_file(kVersion1, path_);
  // A record of a book the store lacks, which no run of version 1 made:
  // found as the rows are carried over, with a good part of the upgrade
  // done.
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
    SqliteDb db(raw);
    ASSERT_EQ(sqlite3_exec(raw,
                           "INSERT INTO records SELECT site_id, '99', "
                           "title_index, way, kind, title_html, title, link, "
                           "code, first_seen, last_seen FROM records WHERE "
                           "book_id = '1'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  const auto before = snapshot(dir_);
  OpenedStore opened = CatalogueStore::open(settings());
  EXPECT_FALSE(opened.store);
  EXPECT_EQ(opened.err.fault, StoreFault::kRefused);
  EXPECT_EQ(opened.err.text(), path_ +
                                   " is damaged (a row of records refers to "
                                   "none); left unchanged");
  EXPECT_TRUE(before == snapshot(dir_)) << "the files changed";
  EXPECT_EQ(rows(path_, "PRAGMA user_version"), std::vector<std::string>{"1"});
}

}  // namespace
