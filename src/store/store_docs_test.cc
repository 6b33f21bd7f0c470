// The sqlite3 examples of docs/store.md, run with the sqlite3 shell on the
// store its examples describe: each command prints what the document
// shows, so that the document's queries work on the schema as it is.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "store/catalogue_store.h"
#include "testing/store_fixture.h"

namespace {

namespace fs = std::filesystem;

// A download page's harvest with one title and these ways: cloud-disk
// links, or with `code` the site's key address and that code.
ListedBook book(std::string id, std::string title,
                std::vector<std::string> links,
                std::optional<std::string> code = std::nullopt) {
  DownloadHarvest d;
  std::string reader = title;
  for (char& c : reader) {
    c = c == '\n' ? ' ' : c;
  }
  d.titles = {{title + "》", reader}};
  if (code) {
    d.records = {
        {0, kSite + "/wp-content/plugins/ordown/download1.php?id=" + id, code}};
  }
  for (std::string& link : links) {
    d.records.push_back({0, std::move(link), std::nullopt});
  }
  return ListedBook{std::move(id), std::move(d)};
}

// The runs' keys: their outputs' paths.
const std::string kHarvest = "/home/me/books/books.txt";
const std::string kUpdate = "/home/me/books/new.txt";

// The document's store: the demo's first books, harvested on 1 May 2024;
// on 2 May two new books at the catalogue's front.
void makeStore(const std::string& path) {
  int64_t now = 1714564800;  // 2024-05-01 12:00:00 UTC
  StoreSettings settings{path, false, std::chrono::seconds(1),
                         [&now] { return now; }, linkText};
  OpenedStore opened = CatalogueStore::open(settings);
  ASSERT_TRUE(opened.err.ok()) << opened.err.text();
  CatalogueStore& store = *opened.store;
  ListingPage first{
      kSite,
      1,
      {book(
           "4080", "浮生六记",
           {"https://url48.ctfile.example/f/25959007-865936553-186019?p=4080"}),
       book("4123", "人间词话", {}, "bc66"),
       book(
           "4127", "资治通鉴（全二十册）\n胡三省音注本",
           {"https://url82.ctfile.example/f/20011629-285297394-92ca8b?p=2628"}),
       book("4135", "呼兰河传",
            {"https://url71.ctfile.example/f/22379614-790732398-7988b5?p=9028",
             "https://url22.ctfile.example/f/"
             "24502412-931466109-206cfa?p=4471"})}};
  ASSERT_TRUE(store.startRun(kHarvest, RunKind::kHarvest, "{}").ok());
  ASSERT_TRUE(store.putPage(kHarvest, first, "{}").err.ok());
  ASSERT_TRUE(store.finishRun(kHarvest).ok());

  now += 73800;  // 2024-05-02 08:30:00
  ListingPage update = first;
  for (ListedBook& b : update.books) {
    b.download.reset();  // known: not fetched again
  }
  // Two new books: the download page of the second one failed.
  update.books.insert(update.books.begin(), ListedBook{"4199", std::nullopt});
  update.books.insert(update.books.begin(),
                      book("4201", "三体",
                           {"https://url36.ctfile.example/f/"
                            "31302871-931500001-4c1d2e?p=4201&amp;lang=zh"}));
  ASSERT_TRUE(store.startRun(kUpdate, RunKind::kUpdate, "{}").ok());
  ASSERT_TRUE(store.putPage(kUpdate, update, "{}").err.ok());
  ASSERT_TRUE(store.finishRun(kUpdate).ok());
}

struct Example {
  std::string command;   // "$ " lines, with their "> " continuation lines
  std::string expected;  // the lines after them
};

// The console blocks of `markdown` that run sqlite3.
std::vector<Example> examplesOf(const std::string& markdown) {
  std::vector<Example> out;
  std::istringstream in(markdown);
  std::string line;
  bool inBlock = false;
  while (std::getline(in, line)) {
    if (!inBlock) {
      inBlock = line == "```console";
      continue;
    }
    if (line == "```") {
      inBlock = false;
    } else if (line.starts_with("$ ")) {
      out.push_back(Example{line.substr(2), ""});
    } else if (line.starts_with("> ") && !out.empty() &&
               out.back().expected.empty()) {
      out.back().command += "\n" + line.substr(2);
    } else if (!out.empty()) {
      out.back().expected += line + "\n";
    }
  }
  return out;
}

// What `command` prints, standard error included, run by the shell in
// `dir`; line ends without their carriage returns (the sqlite3 shell ends
// CSV rows with CR LF, as RFC 4180 does).
std::string run(const std::string& command, const fs::path& dir) {
  std::string out;
  FILE* p = ::popen(
      ("cd '" + dir.string() + "' && (" + command + ") 2>&1").c_str(), "r");
  if (p == nullptr) {
    return "popen failed";
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
    out.append(buf, n);
  }
  int status = ::pclose(p);
  std::string lines;
  for (char c : out) {
    if (c != '\r') {
      lines += c;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    lines += "[exit status " + std::to_string(status) + "]\n";
  }
  return lines;
}

TEST(StoreDocsTest, TheQueriesPrintWhatTheDocumentShows) {
  ASSERT_EQ(::system("command -v sqlite3 >/dev/null"), 0)
      << "the sqlite3 shell is missing (bash scripts/bootstrap.sh installs it)";
  const fs::path dir = fs::temp_directory_path() /
                       ("booklist-store-docs-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  makeStore((dir / "books.db").string());

  std::ifstream doc(fs::path(BOOKLIST_SOURCE_DIR) / "docs" / "store.md");
  std::stringstream text;
  text << doc.rdbuf();
  const std::vector<Example> examples = examplesOf(text.str());
  EXPECT_GE(examples.size(), 4u) << "docs/store.md lost its examples";
  for (const Example& s : examples) {
    EXPECT_EQ(run(s.command, dir), s.expected) << s.command;
  }
  fs::remove_all(dir);
}

}  // namespace
