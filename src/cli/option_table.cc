#include "cli/option_table.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <iterator>
#include <type_traits>
#include <utility>

#include "base/ascii.h"
#include "base/regular_file.h"
#include "cli/option_values.h"
#include "cli/site_root.h"
#include "output/record_format.h"

namespace {

// A whole-number setting of Options, whatever its type: read for --help's
// default, written by the option.
struct IntegerField {
  std::function<int64_t(Options&)> get;
  std::function<void(Options&, int64_t)> set;
  explicit operator bool() const { return static_cast<bool>(get); }
};

// The field that `access` (Options& -> a reference to a whole number)
// reaches.
template <typename Access>
IntegerField integerField(Access access) {
  using Field =
      std::remove_reference_t<decltype(access(std::declval<Options&>()))>;
  return IntegerField{
      [access](Options& o) { return static_cast<int64_t>(access(o)); },
      [access](Options& o, int64_t value) {
        access(o) = static_cast<Field>(value);
      }};
}

// One row per option: its names, its argument, where its value goes, and
// its line in --help. A row sets a whole number (`count`, within `low` and
// `high`), a duration (`seconds`), or calls `apply`; its default is what a
// fresh Options holds, and "{default}" in the help stands for it.
struct OptionRow {
  const char* longName;
  char shortName = 0;              // 0: a long name only
  const char* alias = nullptr;     // another long name, as curl names it
  const char* argument = nullptr;  // as --help names it; null: takes none
  IntegerField count = {};
  int64_t low = 0;
  int64_t high = 0;
  std::chrono::milliseconds& (*seconds)(Options&) = nullptr;
  bool zeroAllowed = true;
  Error (*apply)(std::string_view value, Options& o) = nullptr;
  // Lines after the first begin a new line of the help, indented.
  const char* help = "";
};

Error applySite(std::string_view value, Options& o) {
  auto [root, err] = checkSiteRoot(std::string(value));
  if (!err.ok()) {
    return invalidValue("--site", value, err.text());
  }
  o.siteRoot = root;
  o.siteGiven = true;
  return Error();
}

Error applyOutput(std::string_view value, Options& o) {
  if (value.empty()) {
    return invalidValue("--output", value,
                        "a file name, or - for standard output");
  }
  o.output = value;
  return Error();
}

// What comes before item `i` of a list of `n` in a sentence: "a, b or c".
std::string listSeparator(std::ptrdiff_t i, size_t n) {
  return i == 0 ? "" : static_cast<size_t>(i) + 1 < n ? ", " : " or ";
}

// --format's help: each format of the table with its gist, as a sentence
// broken into lines of at most 46 columns, which end by column 75.
std::string formatsHelp() {
  std::string sentence;
  for (const FormatRow& row : kFormats) {
    sentence += listSeparator(&row - kFormats, std::size(kFormats)) +
                std::string(row.name) + " (" + std::string(row.gist) + ")";
  }
  constexpr size_t kWidth = 46;
  std::string text;
  size_t lineStart = 0;
  size_t from = 0;
  while (from < sentence.size()) {
    size_t to = sentence.find(' ', from);
    to = to == std::string::npos ? sentence.size() : to;
    const std::string_view word(sentence.data() + from, to - from);
    if (text.size() > lineStart &&
        text.size() - lineStart + 1 + word.size() > kWidth) {
      text += '\n';
      lineStart = text.size();
    } else if (text.size() > lineStart) {
      text += ' ';
    }
    text += word;
    from = to + 1;
  }
  return text;
}

Error applyFormat(std::string_view value, Options& o) {
  // Case-blind, as a user may write CSV for csv.
  std::optional<RecordFormat> format = formatNamed(toLower(value));
  if (!format) {
    std::string names;
    for (const FormatRow& row : kFormats) {
      names += listSeparator(&row - kFormats, std::size(kFormats)) +
               std::string(row.name);
    }
    return invalidValue("--format", value, names);
  }
  o.format = *format;
  return Error();
}

// A day of the calendar, "YYYY-MM-DD", as the store's time stamps begin.
Error applySince(std::string_view value, Options& o) {
  std::optional<int64_t> year = readInteger(value.substr(0, 4), 1, 9999);
  std::optional<int64_t> month =
      value.size() > 7 ? readInteger(value.substr(5, 2), 1, 12) : std::nullopt;
  std::optional<int64_t> day =
      value.size() > 9 ? readInteger(value.substr(8, 2), 1, 31) : std::nullopt;
  if (value.size() != 10 || value[4] != '-' || value[7] != '-' || !year ||
      !month || !day ||
      !std::chrono::year_month_day(
           std::chrono::year(static_cast<int>(*year)),
           std::chrono::month(static_cast<unsigned>(*month)),
           std::chrono::day(static_cast<unsigned>(*day)))
           .ok()) {
    return invalidValue("--since", value, "a date, YYYY-MM-DD");
  }
  o.since = value;
  return Error();
}

Error applyUserAgent(std::string_view value, Options& o) {
  // The value goes into a request header: no line break may end it.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) {
      return Error("invalid value for --user-agent: control characters");
    }
  }
  o.userAgent = std::string(value);
  return Error();
}

// "Name: value", as a request's header field: a name of token characters,
// and a value without a control character that could end the field.
Error applyHeader(std::string_view value, Options& o) {
  size_t colon = value.find(':');
  std::string_view name = value.substr(0, colon);
  bool nameOk = colon != std::string_view::npos && !name.empty() &&
                name.find_first_not_of(
                    "!#$%&'*+-.^_`|~0123456789"
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                    "abcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
  if (!nameOk) {
    return Error("invalid value for --header: 'Name: value'");
  }
  for (unsigned char c : value.substr(colon + 1)) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return Error("invalid value for --header: control characters");
    }
  }
  o.headers.emplace_back(value);
  return Error();
}

// The most bytes of a file that an option names for its content.
constexpr size_t MaxOptionFileBytes = size_t{16} << 20;
// The most cookies a cookie file may hold. libcurl's cookie engine takes
// longer for each cookie the more of one domain it holds (5,000 load in
// 0.3 s, 20,000 in 5 s); a browser keeps a few thousand in all.
constexpr size_t MaxCookies = 5000;

// A file that must be there to be read, read here once and whole: a name
// that cannot be read is a mistake to say at once, not a login or a trust
// silently missing, and a FIFO or a device is no such file.
Error readOptionFile(std::string_view option, std::string_view value,
                     std::string* name, std::string* text) {
  if (value.empty()) {
    return invalidValue(option, value, "a file name");
  }
  FileText got = readRegularFile(std::string(value), MaxOptionFileBytes);
  if (!got.err.ok()) {
    return invalidValue(option, value,
                        "a file that can be read (" + got.err.text() + ")");
  }
  *name = value;
  *text = std::move(got.text);
  return Error();
}

// The lines of a cookie file in the Netscape format that may hold a
// cookie: all but the empty ones and comments, "#HttpOnly_" marking a
// cookie rather than a comment.
size_t cookieLines(std::string_view text) {
  size_t count = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? "" : text.substr(end + 1);
    line = trimBlanks(line);
    if (!line.empty() &&
        (!line.starts_with('#') || line.starts_with("#HttpOnly_"))) {
      ++count;
    }
  }
  return count;
}

// curl's reading of -b: an argument with '=' that names no file is the
// cookies themselves, "NAME=VALUE; NAME2=VALUE2". A file of that name is
// still read, so a file named so keeps working.
bool isCookieData(std::string_view value) {
  if (value.find('=') == std::string_view::npos) {
    return false;
  }
  struct stat st;
  return ::stat(std::string(value).c_str(), &st) != 0 && errno == ENOENT;
}

Error applyCookie(std::string_view value, Options& o) {
  if (isCookieData(value)) {
    // It goes into the Cookie field: no control character may end it.
    for (unsigned char c : value) {
      if (c < 0x20 || c == 0x7f) {
        return Error("invalid value for --cookie: control characters");
      }
    }
    o.cookieData += (o.cookieData.empty() ? "" : "; ") + std::string(value);
    return Error();
  }
  std::string text;
  if (Error err = readOptionFile("--cookie", value, &o.cookieFile, &text);
      !err.ok()) {
    return err;
  }
  if (cookieLines(text) > MaxCookies) {
    return invalidValue("--cookie", value,
                        "at most " + std::to_string(MaxCookies) + " cookies");
  }
  o.cookies = std::move(text);
  return Error();
}

Error applyCaCert(std::string_view value, Options& o) {
  std::string text;
  if (Error err = readOptionFile("--cacert", value, &o.caFile, &text);
      !err.ok()) {
    return err;
  }
  // OpenSSL's PEM label of a certificate, with or without trust settings.
  if (text.find("CERTIFICATE-----") == std::string::npos) {
    return invalidValue("--cacert", value, "PEM certificates (none in it)");
  }
  o.caPem = std::move(text);
  return Error();
}

const OptionRow kOptionRows[] = {
    {.longName = "site",
     .shortName = 's',
     .argument = "URL",
     .apply = applySite,
     .help = "the site's root, scheme://host[:port]\n"
             "(default: the built-in root, see --version)"},
    {.longName = "output",
     .shortName = 'o',
     .argument = "FILE",
     .apply = applyOutput,
     .help = "write the records to FILE (default BookList.txt);\n"
             "- writes them to standard output"},
    {.longName = "format",
     .argument = "FORMAT",
     .apply = applyFormat,
     .help = "{formats}"},
    {.longName = "user-agent",
     .shortName = 'A',
     .argument = "TEXT",
     .apply = applyUserAgent,
     .help = "send TEXT as the User-Agent"},
    {.longName = "header",
     .shortName = 'H',
     .argument = "'NAME: VALUE'",
     .apply = applyHeader,
     .help = "send this header field to the site (not to other\n"
             "hosts), for a login; may be given again"},
    {.longName = "cookie",
     .shortName = 'b',
     .argument = "FILE",
     .apply = applyCookie,
     .help = "send the cookies of FILE (Netscape format, as a\n"
             "browser exports them) where their domains say;\n"
             "'NAME=VALUE' (no such file) sends that cookie to\n"
             "the site, and may be given again"},
    {.longName = "cacert",
     .argument = "FILE",
     .apply = applyCaCert,
     .help = "trust the site's certificate if it is signed by\n"
             "a root in FILE (PEM)"},
    {.longName = "quiet",
     .shortName = 'q',
     .apply =
         [](std::string_view, Options& o) {
           o.verbosity = Verbosity::kQuiet;
           return Error();
         },
     .help = "print only failures"},
    {.longName = "verbose",
     .shortName = 'v',
     .apply =
         [](std::string_view, Options& o) {
           o.verbosity = Verbosity::kVerbose;
           return Error();
         },
     .help = "also print a line per request and per retry"},
    {.longName = "wait",
     .shortName = 'w',
     .argument = "SECONDS",
     .seconds = [](Options& o) -> std::chrono::milliseconds& {
       return o.pace.wait;
     },
     .help = "wait at least SECONDS between the starts of two\n"
             "requests (fractions allowed)"},
    {.longName = "random-wait",
     .apply =
         [](std::string_view, Options& o) {
           o.pace.randomWait = true;
           return Error();
         },
     .help = "draw each wait between 0.5 and 1.5 times --wait"},
    {.longName = "retries",
     .alias = "retry",
     .argument = "N",
     .count =
         integerField([](Options & o) -> auto& { return o.retry.retries; }),
     .low = 0,
     .high = 100,
     .help = "try a transient failure again N times (default {default})"},
    {.longName = "retry-delay",
     .argument = "SECONDS",
     .seconds = [](Options& o) -> std::chrono::milliseconds& {
       return o.retry.firstDelay;
     },
     .help = "first wait before a retry (default {default}), doubling\n"
             "up to 60"},
    {.longName = "max-retry-wait",
     .argument = "SECONDS",
     .seconds = [](Options& o) -> std::chrono::milliseconds& {
       return o.retry.maxRetryWait;
     },
     .help = "longest wait a Retry-After may ask for\n"
             "(default {default})"},
    {.longName = "connect-timeout",
     .argument = "SECONDS",
     .seconds = [](Options& o) -> std::chrono::milliseconds& {
       return o.limits.connect;
     },
     .zeroAllowed = false,
     .help = "give up a connection not made in SECONDS\n"
             "(default {default})"},
    {.longName = "read-timeout",
     .argument = "SECONDS",
     .seconds = [](Options& o) -> std::chrono::milliseconds& {
       return o.limits.stall;
     },
     .zeroAllowed = false,
     .help = "give up a request when the server sends\n"
             "nothing, or no whole head, for SECONDS\n"
             "(default {default})"},
    {.longName = "speed-limit",
     .argument = "BYTES",
     .count =
         integerField([](Options & o) -> auto& { return o.limits.speedLimit; }),
     .low = 0,
     .high = 1 << 30,
     .help = "a body slower than BYTES a second over\n"
             "--speed-time is a stall (default {default}; 0: none)"},
    {.longName = "speed-time",
     .argument = "SECONDS",
     .seconds = [](Options& o) -> std::chrono::milliseconds& {
       return o.limits.speedTime;
     },
     .zeroAllowed = false,
     .help = "the time --speed-limit is measured over\n"
             "(default {default})"},
    {.longName = "continue",
     .shortName = 'c',
     .apply =
         [](std::string_view, Options& o) {
           o.resume = true;
           return Error();
         },
     .help = "go on with an interrupted run of the same output"},
    {.longName = "restart",
     .apply =
         [](std::string_view, Options& o) {
           o.restart = true;
           return Error();
         },
     .help = "start over, emptying the output of an unfinished\n"
             "run (without it, such an output is refused)"},
    {.longName = "parallel",
     .shortName = 'j',
     .argument = "N",
     .count = integerField([](Options & o) -> auto& { return o.parallel; }),
     .low = 1,
     .high = 16,
     .help = "keep up to N requests in flight (1 to 16, default {default})"},
    {.longName = "max-failed-pages",
     .argument = "N",
     .count =
         integerField([](Options & o) -> auto& { return o.maxFailedPages; }),
     .low = 0,
     .high = 1000000,
     .help = "give up after N listing pages in a row have\n"
             "failed (default {default}; 0: never)"},
    {.longName = "no-robots",
     .apply =
         [](std::string_view, Options& o) {
           o.robots = false;
           return Error();
         },
     .help = "neither read the site's robots.txt nor keep to it"},
    {.longName = "db",
     .argument = "FILE",
     .apply =
         [](std::string_view value, Options& o) {
           if (value.empty()) {
             return invalidValue("--db", value, "a file name");
           }
           // SQLite's name of a database in memory: no store at all.
           if (value == ":memory:") {
             return invalidValue("--db", value,
                                 "a file name (./:memory: names a file)");
           }
           o.db = value;
           return Error();
         },
     .help = "keep the catalogue in the SQLite store FILE too\n"
             "(made when missing)"},
    {.longName = "db-wait",
     .argument = "SECONDS",
     .seconds = [](Options& o) -> std::chrono::milliseconds& {
       return o.dbWait;
     },
     .help = "how long to wait for another run that holds\n"
             "the store (default {default})"},
    {.longName = "new",
     .apply =
         [](std::string_view, Options& o) {
           o.onlyNew = true;
           return Error();
         },
     .help = "with --db: fetch only the books the store lacks;\n"
             "without LAST, stop at a page with none"},
    {.longName = "dump",
     .apply =
         [](std::string_view, Options& o) {
           // --help and --version win, in either order.
           if (o.action == Action::kHarvest) {
             o.action = Action::kDump;
           }
           return Error();
         },
     .help = "with --db and no pages: write every record the\n"
             "store holds of the site, numbered as a harvest"},
    {.longName = "since",
     .argument = "DATE",
     .apply = applySince,
     .help = "with --dump: only the records of books first seen\n"
             "on DATE (YYYY-MM-DD, UTC) or later"},
    {.longName = "help",
     .shortName = 'h',
     .apply =
         [](std::string_view, Options& o) {
           o.action = Action::kHelp;
           return Error();
         },
     .help = "print this help and exit"},
    {.longName = "version",
     .shortName = 'V',
     .apply =
         [](std::string_view, Options& o) {
           o.action = Action::kVersion;
           return Error();
         },
     .help = "print the version and the built-in site root"},
};

constexpr int kRowCount = std::size(kOptionRows);

// getopt_long's code for a row: its short name, or a number past every
// character for a long name alone.
int codeOf(int row) {
  return kOptionRows[row].shortName != 0 ? kOptionRows[row].shortName
                                         : 256 + row;
}

// "-s, --site=URL": the names of a row and its argument.
std::string synopsis(const OptionRow& r) {
  std::string text =
      r.shortName != 0 ? std::string("-") + r.shortName + ", " : "";
  text += std::string("--") + r.longName;
  if (r.alias != nullptr) {
    text += std::string(", --") + r.alias;
  }
  if (r.argument != nullptr) {
    text += std::string("=") + r.argument;
  }
  return text;
}

// The row of a code, or -1.
int rowOf(int code) {
  for (int row = 0; row < kRowCount; ++row) {
    if (codeOf(row) == code) {
      return row;
    }
  }
  return -1;
}

}  // namespace

const GetoptTables& getoptTables() {
  static const GetoptTables tables = [] {
    GetoptTables t;
    // The leading ':' makes getopt_long tell a missing argument (':') from
    // an unknown option ('?'). No '+': options may stand after the
    // operands.
    t.shortOptions = ":";
    for (int row = 0; row < kRowCount; ++row) {
      const OptionRow& r = kOptionRows[row];
      int hasArg = r.argument != nullptr ? required_argument : no_argument;
      if (r.shortName != 0) {
        t.shortOptions += r.shortName;
        if (hasArg == required_argument) {
          t.shortOptions += ':';
        }
      }
      t.longOptions.push_back({r.longName, hasArg, nullptr, codeOf(row)});
      if (r.alias != nullptr) {
        t.longOptions.push_back({r.alias, hasArg, nullptr, codeOf(row)});
      }
    }
    t.longOptions.push_back({nullptr, 0, nullptr, 0});
    return t;
  }();
  return tables;
}

namespace {

// Applies the option of `r` with `value` (empty when it takes none).
Error applyRow(const OptionRow& r, std::string_view value, Options& o) {
  const std::string name = std::string("--") + r.longName;
  if (r.count) {
    std::optional<int64_t> n = readInteger(value, r.low, r.high);
    if (!n) {
      return invalidValue(name, value,
                          tooLarge(value, r.high)
                              ? "too large; at most " + std::to_string(r.high)
                              : "a whole number from " + std::to_string(r.low) +
                                    " to " + std::to_string(r.high));
    }
    r.count.set(o, *n);
    return Error();
  }
  if (r.seconds != nullptr) {
    std::optional<std::chrono::milliseconds> d = readDuration(value);
    if (!d || (!r.zeroAllowed && d->count() == 0)) {
      return invalidValue(
          name, value,
          std::string(r.zeroAllowed ? "seconds from 0 to 86400"
                                    : "seconds above 0, up to 86400") +
              ", or a number with s, m, h or d (1.5s, 2m, 1h, 1d)");
    }
    r.seconds(o) = *d;
    return Error();
  }
  return r.apply(value, o);
}

}  // namespace

bool isOptionCode(int code) {
  return rowOf(code) >= 0;
}

Error applyOption(int code, std::string_view value, Options& o) {
  int row = rowOf(code);
  if (row < 0) {
    return Error("internal: unhandled option");
  }
  return applyRow(kOptionRows[row], value, o);
}

// The long options whose names begin with `prefix`.
std::vector<std::string> longNamesStartingWith(std::string_view prefix) {
  std::vector<std::string> names;
  for (const OptionRow& r : kOptionRows) {
    for (const char* name : {r.longName, r.alias}) {
      if (name != nullptr && std::string_view(name).starts_with(prefix)) {
        names.push_back(name);
      }
    }
  }
  return names;
}

std::string usageText() {
  std::string text = R"(Usage: booklist [OPTION]... FIRST [LAST]
       booklist --db FILE --dump [OPTION]...
       booklist            (no arguments: asks for the pages, writes BookList.txt)
Harvest the download information of the books on listing pages FIRST to LAST
of an e-book catalogue site, one record per title and download way. Without
LAST, go on to the end of the catalogue.

)";
  Options defaults;
  for (const OptionRow& r : kOptionRows) {
    std::string names =
        std::string(r.shortName != 0 ? "  " : "      ") + synopsis(r);
    // The help starts in column 27, or two spaces after long names.
    names += std::string(names.size() <= 25 ? 27 - names.size() : 2, ' ');
    std::string help = r.help;
    if (size_t at = help.find("{default}"); at != std::string::npos) {
      std::string value = r.count ? std::to_string(r.count.get(defaults))
                                  : secondsText(r.seconds(defaults));
      help.replace(at, 9, value);
    }
    if (help == "{formats}") {
      help = formatsHelp();
    }
    for (size_t at = help.find('\n'); at != std::string::npos;
         at = help.find('\n', at + 1)) {
      help.insert(at + 1, std::string(29, ' '));
    }
    text += names + help + "\n";
  }
  text += R"(
SECONDS may also end in a unit, s, m, h or d: 1.5s, 2m, 1h, 1d (at most a day).
FORMAT is case-blind: CSV is csv.

Exit status: 0 all pages and books harvested; 1 some failed (the records
written stay); 2 usage error, or a checkpoint that does not fit; 3 the
output could not be created, locked, read or written; 4 network failure;
5 a certificate failed its check; 6 the site refused (401, 403): a login
may be needed; 8 the site answered another error; of 4 to 8 the lowest
wins; 130, 143, 129 interrupted by Ctrl-C, SIGTERM or SIGHUP (run again
with --continue to go on).
)";
  return text;
}

std::vector<std::string> longOptionNames() {
  std::vector<std::string> names;
  for (const OptionRow& r : kOptionRows) {
    names.push_back(r.longName);
    if (r.alias != nullptr) {
      names.push_back(r.alias);
    }
  }
  return names;
}

std::vector<std::string> optionSynopses() {
  std::vector<std::string> synopses;
  for (const OptionRow& r : kOptionRows) {
    synopses.push_back(synopsis(r));
  }
  return synopses;
}
