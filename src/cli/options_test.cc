#include "cli/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/option_table.h"
#include "cli/site_root.h"

namespace {

using std::chrono::milliseconds;

ParsedOptions parse(std::vector<std::string> args) {
  args.insert(args.begin(), "booklist");
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  return parseOptions(static_cast<int>(args.size()), argv.data(),
                      "https://books.example");
}

TEST(OptionsTest, GoodFormsAndTheValuesTheyGive) {
  struct Case {
    std::vector<std::string> args;
    void (*check)(const Options&);
  } cases[] = {
      {{"7"},
       [](const Options& o) {
         EXPECT_EQ(o.first, 7);
         EXPECT_FALSE(o.last.has_value());
         EXPECT_EQ(o.siteRoot, "https://books.example");
         EXPECT_EQ(o.output, "BookList.txt");
         EXPECT_EQ(o.format, RecordFormat::kText);
         EXPECT_EQ(o.retry.retries, 2);
         EXPECT_EQ(o.retry.firstDelay, milliseconds(1000));
         EXPECT_EQ(o.retry.maxRetryWait, milliseconds(300000));
         EXPECT_EQ(o.pace.wait, milliseconds(0));
         EXPECT_EQ(o.parallel, 1);
         EXPECT_EQ(o.verbosity, Verbosity::kNormal);
       }},
      {{"1", "9223372036854775807"},
       [](const Options& o) { EXPECT_EQ(*o.last, INT64_MAX); }},
      {{"3", "3"}, [](const Options& o) { EXPECT_EQ(*o.last, 3); }},
      {{"007", "010"},  // decimal, never octal
       [](const Options& o) {
         EXPECT_EQ(o.first, 7);
         EXPECT_EQ(*o.last, 10);
       }},
      {{"2", "-s", "http://127.0.0.1:8080/", "5"},
       [](const Options& o) {
         EXPECT_EQ(o.siteRoot, "http://127.0.0.1:8080");
         EXPECT_EQ(*o.last, 5);
       }},
      {{"--site=https://[::1]:8443", "1"},
       [](const Options& o) { EXPECT_EQ(o.siteRoot, "https://[::1]:8443"); }},
      {{"-o", "-", "--format", "jsonl", "1"},
       [](const Options& o) {
         EXPECT_TRUE(o.toStdout());
         EXPECT_EQ(o.format, RecordFormat::kJsonLines);
       }},
      {{"-w", "0.25", "--random-wait", "--retry-delay", ".5",
        "--max-retry-wait=2", "--retries", "0", "1"},
       [](const Options& o) {
         EXPECT_EQ(o.pace.wait, milliseconds(250));
         EXPECT_TRUE(o.pace.randomWait);
         EXPECT_EQ(o.retry.firstDelay, milliseconds(500));
         EXPECT_EQ(o.retry.maxRetryWait, milliseconds(2000));
         EXPECT_EQ(o.retry.retries, 0);
       }},
      // A wait below a millisecond is rounded up, never down to none.
      {{"-w", "0.0001", "1"},
       [](const Options& o) { EXPECT_EQ(o.pace.wait, milliseconds(1)); }},
      {{"-qv", "1"},
       [](const Options& o) { EXPECT_EQ(o.verbosity, Verbosity::kVerbose); }},
      {{"-vq", "1"},
       [](const Options& o) { EXPECT_EQ(o.verbosity, Verbosity::kQuiet); }},
      {{"-cj16", "-A", "", "1"},
       [](const Options& o) {
         EXPECT_TRUE(o.resume);
         EXPECT_EQ(o.parallel, 16);
         EXPECT_EQ(*o.userAgent, "");
       }},
      {{"--", "1", "2"}, [](const Options& o) { EXPECT_EQ(*o.last, 2); }},
      // With --help, the operands are not read.
      {{"-h", "x", "y", "z"},
       [](const Options& o) { EXPECT_EQ(o.action, Action::kHelp); }},
      {{"--version"},
       [](const Options& o) { EXPECT_EQ(o.action, Action::kVersion); }},
  };
  for (const Case& c : cases) {
    ParsedOptions got = parse(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    ASSERT_TRUE(got.err.ok()) << got.err.text();
    c.check(got.options);
  }
}

// Every option is in --help, in the man page, in the README and in the bash
// completion: the table drives --help, and the others are written by hand.
TEST(OptionsTest, EveryOptionIsDocumented) {
  const std::string help = usageText();
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string man = read(BOOKLIST_SOURCE_DIR "/man/booklist.1");
  const std::string readme = read(BOOKLIST_SOURCE_DIR "/README.md");
  const std::string completion =
      read(BOOKLIST_SOURCE_DIR "/packaging/booklist.bash-completion");
  std::vector<std::string> names = longOptionNames();
  EXPECT_GE(names.size(), 19u);
  for (const std::string& name : names) {
    EXPECT_NE(help.find("--" + name), std::string::npos) << name;
    // The man page writes each '-' of an option as "\-".
    std::string roff = "\\-\\-";
    for (char c : name) {
      roff += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    EXPECT_NE(man.find(roff), std::string::npos) << name;
    // A row of the README's option table: "| `-s, --site URL` | ...".
    bool inTable = false;
    for (size_t at = readme.find("\n| `-"); at != std::string::npos && !inTable;
         at = readme.find("\n| `-", at + 1)) {
      std::string_view row(readme);
      row = row.substr(at, row.find("` |", at) - at);
      size_t hit = row.find("--" + name);
      inTable = hit != std::string_view::npos &&
                (hit + 2 + name.size() == row.size() ||
                 row[hit + 2 + name.size()] == ' ');
    }
    EXPECT_TRUE(inTable) << name << " is not in the README's option table";
    EXPECT_NE(
        completion.find(
            "--" + name +
            (help.find("--" + name + "=") != std::string::npos ? "=" : "")),
        std::string::npos)
        << name << " is not in the bash completion";
  }
}

// The argument after "--" is an operand even when it looks like an option.
TEST(OptionsTest, DoubleDashEndsOptions) {
  ParsedOptions got = parse({"--", "-5"});
  EXPECT_EQ(got.err.text(),
            "invalid page number '-5': a whole number, 1 or more");
}

TEST(OptionsTest, SiteRootForms) {
  struct Case {
    const char* value;
    const char* root;  // null: refused
  } cases[] = {
      {"https://books.example", "https://books.example"},
      // Scheme and host are compared without regard to case, and a default
      // port spelled out is the same site.
      {"HTTPS://Books.EXAMPLE/", "https://books.example"},
      {"https://books.example:443", "https://books.example"},
      {"http://books.example:80/", "http://books.example"},
      {"https://books.example:80", "https://books.example:80"},
      {"http://books.example:8080", "http://books.example:8080"},
      {"https://[::1]:8443", "https://[::1]:8443"},
      {"https://[::1]:443", "https://[::1]"},
      {"https://bücher.example", "https://xn--bcher-kva.example"},
      {"https://books.example ", nullptr},
      {"https://books.example:", nullptr},
      {"https://books.example:0", nullptr},
      {"https://books.example//", nullptr},
      {"https://books.example/?q", nullptr},
      {"https://books.example#top", nullptr},
      {"https://books.example:99999", nullptr},
      {"https://books example", nullptr},
      {"https://@books.example", nullptr},
      {"ftp://books.example", nullptr},
      {"//books.example", nullptr},
      {"https:books.example", nullptr},
      // Host names no lookup can find; one trailing dot ends a name.
      {"https://books.example.", "https://books.example."},
      {"https://a..b", nullptr},
      {"https://.books.example", nullptr},
      {"https://books.example..", nullptr},
      {"https://a%2E%2Eb", nullptr},
      {"https://bücher..example", nullptr},
  };
  for (const Case& c : cases) {
    SiteRootResult got = checkSiteRoot(c.value);
    if (c.root == nullptr) {
      EXPECT_FALSE(got.err.ok()) << c.value;
    } else {
      EXPECT_TRUE(got.err.ok()) << c.value << ": " << got.err.text();
      EXPECT_EQ(got.root, c.root) << c.value;
    }
  }
}

// The longest label and name DNS holds pass; a byte more is refused with
// the host named.
TEST(OptionsTest, SiteHostNameLimits) {
  const std::string label63(63, 'a');
  const std::string name253 =
      label63 + "." + label63 + "." + label63 + "." + std::string(61, 'a');
  struct Case {
    std::string host;
    std::string err;  // empty: taken
  } cases[] = {
      {label63 + ".example", ""},
      {name253, ""},
      {name253 + ".", ""},
      {"127.0.0.1", ""},
      {"a" + label63 + ".example",
       "host a" + label63 + ".example has a label of 64 bytes, longer than 63"},
      {name253 + "a",
       "host " + name253 + "a is a name of 254 bytes, longer than 253"},
      {"a..b", "host a..b has an empty label"},
      {".", "host . has an empty label"},
  };
  for (const Case& c : cases) {
    SiteRootResult got = checkSiteRoot("https://" + c.host);
    EXPECT_EQ(got.err.text(), c.err) << c.host;
    if (c.err.empty()) {
      EXPECT_EQ(got.root, "https://" + c.host);
    }
  }
}

}  // namespace
