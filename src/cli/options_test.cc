#include "cli/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "cli/option_table.h"
#include "cli/site_root.h"
#include "output/record_format.h"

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
      // curl's name for --retries; before, getopt_long took it for an
      // abbreviation of --retry-delay and set the delay instead.
      {{"--retry", "5", "1"},
       [](const Options& o) {
         EXPECT_EQ(o.retry.retries, 5);
         EXPECT_EQ(o.retry.firstDelay, milliseconds(1000));
       }},
      {{"--retry=0", "--retri", "7", "1"},
       [](const Options& o) { EXPECT_EQ(o.retry.retries, 7); }},
      // Durations in wget's units; a bare number is seconds.
      {{"-w", "1.5s", "--retry-delay", "2m", "--max-retry-wait", "1h",
        "--db-wait", "1d", "--connect-timeout", ".5m", "--read-timeout",
        "0.25h", "--speed-time", "90", "1"},
       [](const Options& o) {
         EXPECT_EQ(o.pace.wait, milliseconds(1500));
         EXPECT_EQ(o.retry.firstDelay, milliseconds(120000));
         EXPECT_EQ(o.retry.maxRetryWait, milliseconds(3600000));
         EXPECT_EQ(o.dbWait, milliseconds(86400000));
         EXPECT_EQ(o.limits.connect, milliseconds(30000));
         EXPECT_EQ(o.limits.stall, milliseconds(900000));
         EXPECT_EQ(o.limits.speedTime, milliseconds(90000));
       }},
      {{"-w", "0s", "--retry-delay", "1440m", "--max-retry-wait", "24h", "1"},
       [](const Options& o) {
         EXPECT_EQ(o.pace.wait, milliseconds(0));
         EXPECT_EQ(o.retry.firstDelay, milliseconds(86400000));
         EXPECT_EQ(o.retry.maxRetryWait, milliseconds(86400000));
       }},
      // A fraction of a unit is rounded up to the millisecond too.
      {{"-w", "0.00001m", "1"},
       [](const Options& o) { EXPECT_EQ(o.pace.wait, milliseconds(1)); }},
      {{"--format", "CSV", "1"},
       [](const Options& o) { EXPECT_EQ(o.format, RecordFormat::kCsv); }},
      {{"--format=JsonL", "1"},
       [](const Options& o) { EXPECT_EQ(o.format, RecordFormat::kJsonLines); }},
      {{"--format", "Text", "1"},
       [](const Options& o) { EXPECT_EQ(o.format, RecordFormat::kText); }},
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
      {{"--db", "b.db", "--dump"},
       [](const Options& o) { EXPECT_EQ(o.action, Action::kDump); }},
      // --help wins over --dump on either side of it.
      {{"--dump", "-h"},
       [](const Options& o) { EXPECT_EQ(o.action, Action::kHelp); }},
      {{"--help", "--dump"},
       [](const Options& o) { EXPECT_EQ(o.action, Action::kHelp); }},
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
    // A row of the README's option table: "| `-s, --site URL` | ...", or
    // "| `--retries, --retry N` | ..." for an option of two long names.
    bool inTable = false;
    for (size_t at = readme.find("\n| `-"); at != std::string::npos && !inTable;
         at = readme.find("\n| `-", at + 1)) {
      std::string_view row(readme);
      row = row.substr(at, row.find("` |", at) - at);
      size_t hit = row.find("--" + name);
      inTable = hit != std::string_view::npos &&
                (hit + 2 + name.size() == row.size() ||
                 row[hit + 2 + name.size()] == ' ' ||
                 row[hit + 2 + name.size()] == ',');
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

TEST(OptionsTest, RefusedValuesAndTheirMessages) {
  const std::string units =
      ", or a number with s, m, h or d (1.5s, 2m, 1h, 1d)";
  const std::string anyDuration = "seconds from 0 to 86400" + units;
  const std::string aboveZero = "seconds above 0, up to 86400" + units;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--retry", "101"},
       "invalid value '101' for --retries: too large; at most 100"},
      {{"--retry", "x"},
       "invalid value 'x' for --retries: a whole number from 0 to 100"},
      {{"--retr", "1"},
       "option '--retr' is ambiguous; possibilities: '--retries' '--retry' "
       "'--retry-delay'"},
      {{"-w", "2d"}, "invalid value '2d' for --wait: " + anyDuration},
      {{"-w", "25h"}, "invalid value '25h' for --wait: " + anyDuration},
      {{"-w", "1441m"}, "invalid value '1441m' for --wait: " + anyDuration},
      {{"-w", "86401s"}, "invalid value '86401s' for --wait: " + anyDuration},
      {{"-w", "1w"}, "invalid value '1w' for --wait: " + anyDuration},
      {{"-w", "1ms"}, "invalid value '1ms' for --wait: " + anyDuration},
      {{"-w", "1M"}, "invalid value '1M' for --wait: " + anyDuration},
      {{"-w", "1 s"}, "invalid value '1 s' for --wait: " + anyDuration},
      {{"-w", "s"}, "invalid value 's' for --wait: " + anyDuration},
      {{"-w", "1ss"}, "invalid value '1ss' for --wait: " + anyDuration},
      {{"-w", "-1m"}, "invalid value '-1m' for --wait: " + anyDuration},
      {{"-w", ""}, "invalid value '' for --wait: " + anyDuration},
      {{"--db-wait", "nanh"},
       "invalid value 'nanh' for --db-wait: " + anyDuration},
      {{"--connect-timeout", "0m"},
       "invalid value '0m' for --connect-timeout: " + aboveZero},
      {{"--speed-time", "0s"},
       "invalid value '0s' for --speed-time: " + aboveZero},
      {{"--format", "xml"},
       "invalid value 'xml' for --format: text, jsonl, csv, xlsx, html or "
       "atom"},
      {{"--format", "CSV "},
       "invalid value 'CSV ' for --format: text, jsonl, csv, xlsx, html or "
       "atom"},
      {{"--format", ""},
       "invalid value '' for --format: text, jsonl, csv, xlsx, html or atom"},
      {{"--dump", "--db", "b.db", "--since", "2026-02-30"},
       "invalid value '2026-02-30' for --since: a date, YYYY-MM-DD"},
      {{"--dump", "--db", "b.db", "--since", "2026-1-05"},
       "invalid value '2026-1-05' for --since: a date, YYYY-MM-DD"},
      {{"--dump", "--db", "b.db", "--since", "2026-01-05T00"},
       "invalid value '2026-01-05T00' for --since: a date, YYYY-MM-DD"},
      {{"--since", "2026-01-05", "--db", "b.db"}, "--since needs --dump"},
      // A whole document is made from the store, never by a harvest.
      {{"--format", "html", "--db", "books.db"},
       "--format html writes a whole document: write it from the store, with "
       "--db FILE --dump"},
  };
  for (Case& c : cases) {
    c.args.push_back("1");
    ParsedOptions got = parse(c.args);
    EXPECT_EQ(got.err.text(), c.err) << testing::PrintToString(c.args);
  }
}

std::string readSource(const std::string& path) {
  std::ifstream in(BOOKLIST_SOURCE_DIR "/" + path);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text between the first `from` and the next `to` after it.
std::string between(const std::string& text, const std::string& from,
                    const std::string& to) {
  size_t start = text.find(from);
  if (start == std::string::npos) {
    ADD_FAILURE() << "no " << from;
    return "";
  }
  start += from.size();
  return text.substr(start, text.find(to, start) - start);
}

// Each match of `pattern`'s first group in `text`.
std::vector<std::string> allMatches(const std::string& text,
                                    const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re);
       it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

std::string replaceAll(std::string text, const std::string& from,
                       const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The words of a tag as a man page's font macro (.B, .BR, .BI) sets
// them: its arguments, each quoted one whole, side by side.
std::string roffWords(const std::string& line) {
  std::string text;
  std::string_view rest(line);
  rest.remove_prefix(std::min(rest.size(), rest.find(' ')));
  bool quoted = false;
  for (char c : rest) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c != ' ' || quoted) {
      text += c;
    }
  }
  return replaceAll(replaceAll(text, "\\-", "-"), "\\(aq", "'");
}

std::vector<std::string> formatNames() {
  std::vector<std::string> names;
  for (const FormatRow& row : kFormats) {
    names.emplace_back(row.name);
  }
  return names;
}

// The man page's entries of options, and the README's table, are the
// option table's rows, in its order, no more and no fewer: an option
// documented but gone from the table fails as a missing one does. Each
// entry's tag is --help's first column ("-s, --site=URL"; the README
// writes a space for the '=').
TEST(OptionsTest, DocumentedOptionsAreTheTablesRows) {
  const std::vector<std::string> synopses = optionSynopses();
  // Former bug: "(default 60)..TP" glued the request that opens the entry
  // of -c to the line before, and -c lost its entry.
  const std::string man = readSource("man/booklist.1");
  std::vector<std::string> manTags;
  for (const std::string& line : allMatches(
           between(man, "\n.SS Options", "\n.SS "), R"(\n\.TP\n([^\n]*))")) {
    manTags.push_back(roffWords(line));
  }
  EXPECT_EQ(manTags, synopses);

  std::vector<std::string> readmeRows =
      allMatches(readSource("README.md"), R"(\n\| `(-[^`]*)` \|)");
  std::vector<std::string> wanted;
  for (const std::string& s : synopses) {
    wanted.push_back(replaceAll(s, "=", " "));
  }
  EXPECT_EQ(readmeRows, wanted);
}

// The bash completion offers every long name of the table and no other,
// completes no option after one that takes a value, and offers the
// formats of the one list that --format reads.
TEST(OptionsTest, CompletionOffersTheTablesOptionsAndFormats) {
  const std::string completion =
      readSource("packaging/booklist.bash-completion");
  const std::string help = usageText();
  std::vector<std::string> wantedWords;
  std::vector<std::string> takingValues;
  for (const std::string& s : optionSynopses()) {
    const bool takesValue = s.find('=') != std::string::npos;
    for (const std::string& name :
         allMatches(s.substr(0, s.find('=')), R"((-[-a-zA-Z]+))")) {
      if (takesValue) {
        takingValues.push_back(name);
      }
      if (name.starts_with("--")) {
        wantedWords.push_back(name + (takesValue ? "=" : ""));
      }
    }
  }
  EXPECT_EQ(allMatches(between(completion, "[[ $cur == -* ]]", "' --"),
                       R"((--[-a-z]+=?))"),
            wantedWords);
  // The patterns of the arms of `case $prev`: each option that takes a
  // value, once.
  std::vector<std::string> armNames;
  for (const std::string& pattern :
       allMatches(between(completion, "case $prev in", "esac"),
                  R"(\n\s*(-[^)]*)\))")) {
    for (const std::string& name : allMatches(pattern, R"((-[-a-zA-Z]+))")) {
      armNames.push_back(name);
    }
  }
  std::sort(armNames.begin(), armNames.end());
  std::sort(takingValues.begin(), takingValues.end());
  EXPECT_EQ(armNames, takingValues);

  const std::vector<std::string> formats = formatNames();
  std::string completionFormats;
  for (const std::string& name : formats) {
    completionFormats += (completionFormats.empty() ? "" : " ") + name;
  }
  EXPECT_EQ(between(between(completion, "--format)", ";;"), "-W '", "'"),
            completionFormats);
}

// Each format of the one list has its words in --help, the README's
// --format row ("`csv`: ...") and the man page's --format entry
// (".B csv" opening what it writes), and they name no other.
TEST(OptionsTest, DocumentedFormatsAreTheFormatList) {
  const std::vector<std::string> formats = formatNames();
  const std::string help = usageText();
  const std::string helpRow = between(help, "--format=FORMAT", "\n  -");
  for (const std::string& name : formats) {
    EXPECT_NE(helpRow.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(allMatches(
                between(readSource("README.md"), "| `--format FORMAT` |", "\n"),
                R"(`([a-z]+)`: )"),
            formats);
  EXPECT_EQ(allMatches(between(readSource("man/booklist.1"),
                               "\n.BI \\-\\-format= FORMAT", "\n.TP\n"),
                       R"(\n\.B ([a-z]+)\n(?:\(the default\) )?writes )"),
            formats);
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
