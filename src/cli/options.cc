#include "cli/options.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "net/authority.h"
#include "net/idn_host.h"
#include "net/url_reference.h"

namespace {

std::string quoted(std::string_view s) {
  return "'" + std::string(s) + "'";
}

// A whole number written in plain decimal digits, within [low, high].
std::optional<int64_t> readInteger(std::string_view text, int64_t low,
                                   int64_t high) {
  if (text.empty() || text.find_first_not_of("0123456789") != text.npos) {
    return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    return std::nullopt;
  }
  return value;
}

// True for plain decimal digits that stand for a number above `high`,
// however many there are.
bool tooLarge(std::string_view text, int64_t high) {
  if (text.empty() || text.find_first_not_of("0123456789") != text.npos) {
    return false;
  }
  int64_t value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc::result_out_of_range || value > high;
}

// Seconds as "2", "0.25" or ".5": not negative, at most a day; rounded up
// to the millisecond so that a wait asked for is never shortened.
std::optional<std::chrono::milliseconds> readSeconds(std::string_view text) {
  if (text.empty() ||
      text.find_first_not_of("0123456789.") != std::string_view::npos) {
    return std::nullopt;
  }
  double seconds = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(seconds) || seconds > 86400) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(
      static_cast<int64_t>(std::ceil(seconds * 1000 - 1e-6)));
}

Error invalidValue(std::string_view option, std::string_view value,
                   std::string_view wanted) {
  return Error("invalid value " + quoted(value) + " for " +
               std::string(option) + ": " + std::string(wanted));
}

// "2", "0.25": a duration in seconds as --help shows a default.
std::string secondsText(std::chrono::milliseconds d) {
  std::string text = std::to_string(d.count() / 1000);
  if (int64_t rest = d.count() % 1000; rest != 0) {
    char digits[8];
    std::snprintf(digits, sizeof digits, ".%03lld",
                  static_cast<long long>(rest));
    std::string fraction = digits;
    while (fraction.back() == '0') {
      fraction.pop_back();
    }
    text += fraction;
  }
  return text;
}

// One row per option: its names, its argument, where its value goes, and
// its line in --help. A row sets a whole number (`count`, within `low` and
// `high`), a duration (`seconds`), or calls `apply`; its default is what a
// fresh Options holds, and "{default}" in the help stands for it.
struct OptionRow {
  const char* longName;
  char shortName = 0;              // 0: a long name only
  const char* argument = nullptr;  // as --help names it; null: takes none
  int Options::*count = nullptr;
  int low = 0;
  int high = 0;
  std::chrono::milliseconds Options::*seconds = nullptr;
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

Error applyFormat(std::string_view value, Options& o) {
  std::optional<RecordFormat> format = formatNamed(value);
  if (!format) {
    return invalidValue("--format", value, "text, jsonl or csv");
  }
  o.format = *format;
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

// A file that must be there to be read: a name that cannot be read is
// a mistake to say at once, not a login or a trust silently missing.
Error readableFile(std::string_view option, std::string_view value,
                   std::string* field) {
  if (value.empty() || ::access(std::string(value).c_str(), R_OK) != 0) {
    return invalidValue(option, value,
                        value.empty()
                            ? "a file name"
                            : "a file that can be read (" +
                                  std::string(std::strerror(errno)) + ")");
  }
  *field = value;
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
     .help = "text (default: the BookList.txt layout), jsonl\n"
             "(one JSON object per line and record) or csv\n"
             "(a header row, then a row per record)"},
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
     .apply =
         [](std::string_view value, Options& o) {
           return readableFile("--cookie", value, &o.cookieFile);
         },
     .help = "send the cookies of FILE (Netscape format, as a\n"
             "browser exports them) where their domains say"},
    {.longName = "cacert",
     .argument = "FILE",
     .apply =
         [](std::string_view value, Options& o) {
           return readableFile("--cacert", value, &o.caFile);
         },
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
     .seconds = &Options::wait,
     .help = "wait at least SECONDS between the starts of two\n"
             "requests (fractions allowed)"},
    {.longName = "random-wait",
     .apply =
         [](std::string_view, Options& o) {
           o.randomWait = true;
           return Error();
         },
     .help = "draw each wait between 0.5 and 1.5 times --wait"},
    {.longName = "retries",
     .argument = "N",
     .count = &Options::retries,
     .low = 0,
     .high = 100,
     .help = "try a transient failure again N times (default {default})"},
    {.longName = "retry-delay",
     .argument = "SECONDS",
     .seconds = &Options::retryDelay,
     .help = "first wait before a retry (default {default}), doubling\n"
             "up to 60"},
    {.longName = "max-retry-wait",
     .argument = "SECONDS",
     .seconds = &Options::maxRetryWait,
     .help = "longest wait a Retry-After may ask for\n"
             "(default {default})"},
    {.longName = "connect-timeout",
     .argument = "SECONDS",
     .seconds = &Options::connectTimeout,
     .zeroAllowed = false,
     .help = "give up a connection not made in SECONDS\n"
             "(default {default})"},
    {.longName = "read-timeout",
     .argument = "SECONDS",
     .seconds = &Options::readTimeout,
     .zeroAllowed = false,
     .help = "give up a request when the server sends\n"
             "nothing, or no whole head, for SECONDS\n"
             "(default {default})"},
    {.longName = "speed-limit",
     .argument = "BYTES",
     .count = &Options::speedLimit,
     .low = 0,
     .high = 1 << 30,
     .help = "a body slower than BYTES a second over\n"
             "--speed-time is a stall (default {default}; 0: none)"},
    {.longName = "speed-time",
     .argument = "SECONDS",
     .seconds = &Options::speedTime,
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
     .count = &Options::parallel,
     .low = 1,
     .high = 16,
     .help = "keep up to N requests in flight (1 to 16, default {default})"},
    {.longName = "max-failed-pages",
     .argument = "N",
     .count = &Options::maxFailedPages,
     .low = 0,
     .high = 1000000,
     .help = "give up after N listing pages in a row have\n"
             "failed (default {default}; 0: never)"},
    {.longName = "db",
     .argument = "FILE",
     .apply =
         [](std::string_view value, Options& o) {
           if (value.empty()) {
             return invalidValue("--db", value, "a file name");
           }
           o.db = value;
           return Error();
         },
     .help = "keep the catalogue in the SQLite store FILE too\n"
             "(made when missing)"},
    {.longName = "db-wait",
     .argument = "SECONDS",
     .seconds = &Options::dbWait,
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
           o.dump = true;
           return Error();
         },
     .help = "with --db and no pages: write every record the\n"
             "store holds of the site, numbered as a harvest"},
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

// The row of a code, or -1.
int rowOf(int code) {
  for (int row = 0; row < kRowCount; ++row) {
    if (codeOf(row) == code) {
      return row;
    }
  }
  return -1;
}

// getopt_long's tables, made from the rows once.
struct GetoptTables {
  std::string shortOptions;
  std::vector<option> longOptions;
};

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
    }
    t.longOptions.push_back({nullptr, 0, nullptr, 0});
    return t;
  }();
  return tables;
}

// Applies the option of `row` with `value` (empty when it takes none).
Error applyRow(const OptionRow& r, std::string_view value, Options& o) {
  const std::string name = std::string("--") + r.longName;
  if (r.count != nullptr) {
    std::optional<int64_t> n = readInteger(value, r.low, r.high);
    if (!n) {
      return invalidValue(name, value,
                          tooLarge(value, r.high)
                              ? "too large; at most " + std::to_string(r.high)
                              : "a whole number from " + std::to_string(r.low) +
                                    " to " + std::to_string(r.high));
    }
    o.*r.count = static_cast<int>(*n);
    return Error();
  }
  if (r.seconds != nullptr) {
    std::optional<std::chrono::milliseconds> d = readSeconds(value);
    if (!d || (!r.zeroAllowed && d->count() == 0)) {
      return invalidValue(name, value,
                          r.zeroAllowed ? "seconds from 0 to 86400"
                                        : "seconds above 0, up to 86400");
    }
    o.*r.seconds = *d;
    return Error();
  }
  return r.apply(value, o);
}

// The long options whose names begin with `prefix`.
std::vector<std::string> longNamesStartingWith(std::string_view prefix) {
  std::vector<std::string> names;
  for (const OptionRow& r : kOptionRows) {
    if (std::string_view(r.longName).starts_with(prefix)) {
      names.push_back(r.longName);
    }
  }
  return names;
}

// What was wrong with `word`, the argument getopt_long last stepped past,
// in the GNU tools' words. An unknown long option, an ambiguous one and
// one given an argument it does not take all come back as '?'; a missing
// argument is always the last argument, so `word` then tells a long
// option from a short one.
Error badOption(int code, std::string_view word) {
  if (word.starts_with("--")) {
    std::string name(word.substr(0, word.find('=')));
    std::vector<std::string> candidates =
        longNamesStartingWith(std::string_view(name).substr(2));
    bool exact = std::find(candidates.begin(), candidates.end(),
                           name.substr(2)) != candidates.end();
    if (code == ':') {
      return Error("option " + quoted(name) + " requires an argument");
    }
    if (candidates.size() > 1 && !exact) {
      std::string text =
          "option " + quoted(name) + " is ambiguous; possibilities:";
      for (const std::string& c : candidates) {
        text += " " + quoted("--" + c);
      }
      return Error(text);
    }
    if (candidates.size() == 1 || exact) {
      const std::string full = exact ? name : "--" + candidates.front();
      return Error("option " + quoted(full) + " doesn't allow an argument");
    }
    return Error("unrecognized option " + quoted(name));
  }
  std::string letter(1, static_cast<char>(optopt));
  if (code == ':') {
    return Error("option requires an argument -- " + quoted(letter));
  }
  return Error("invalid option -- " + quoted(letter));
}

Error badPage(std::string_view operand) {
  return Error("invalid page number " + quoted(operand) +
               (tooLarge(operand, INT64_MAX)
                    ? ": too large; at most " + std::to_string(INT64_MAX)
                    : ": a whole number, 1 or more"));
}

// A dump writes the whole store: no pages, and nothing of a harvest.
Error dumpOperands(const std::vector<std::string_view>& operands,
                   const Options& o) {
  if (!operands.empty()) {
    return Error("--dump takes no page numbers, got " + quoted(operands[0]));
  }
  if (o.resume || o.restart || o.onlyNew) {
    return Error(std::string("--dump and ") +
                 (o.resume    ? "--continue"
                  : o.restart ? "--restart"
                              : "--new") +
                 " exclude each other");
  }
  return Error();
}

Error readOperands(const std::vector<std::string_view>& operands, Options& o) {
  if (operands.empty()) {
    return Error("missing page range: FIRST [LAST]");
  }
  if (operands.size() > 2) {
    return Error("extra operand " + quoted(operands[2]));
  }
  std::optional<int64_t> first = readInteger(operands[0], 1, INT64_MAX);
  if (!first) {
    return badPage(operands[0]);
  }
  o.first = *first;
  if (operands.size() == 2) {
    std::optional<int64_t> last = readInteger(operands[1], 1, INT64_MAX);
    if (!last) {
      return badPage(operands[1]);
    }
    if (*last < *first) {
      return Error("the last page (" + std::string(operands[1]) +
                   ") is below the first (" + std::string(operands[0]) + ")");
    }
    o.last = *last;
  }
  return Error();
}

}  // namespace

SiteRootResult checkSiteRoot(const std::string& value) {
  std::string root = value;
  // A space or a control character would go into every address: each
  // request would fail, or reach another site than the one named.
  for (unsigned char c : root) {
    if (c <= 0x20 || c == 0x7f) {
      return {"", Error("no spaces or control characters in the address")};
    }
  }
  std::string scheme = schemeOf(root);
  if (scheme != "http" && scheme != "https") {
    return {"", Error("an http:// or https:// address")};
  }
  size_t authority = root.find("://");
  if (authority == std::string::npos || authority != scheme.size()) {
    return {"", Error("scheme://host[:port]")};
  }
  authority += 3;
  size_t end = root.find_first_of("/?#\\", authority);
  if (end != std::string::npos) {
    // Only a lone trailing slash may follow the authority.
    if (end != root.size() - 1 || root[end] != '/') {
      return {"", Error("scheme://host[:port] with nothing after it")};
    }
    root.pop_back();
  }
  if (root.find('@', authority) != std::string::npos) {
    return {"", Error("no user name or password in the site address")};
  }
  auto [parts, err] = parseUrl(root);
  if (!err.ok()) {
    return {"", err};
  }
  if (parts.host.empty()) {
    return {"", Error("missing host")};
  }
  Authority a = splitHostPort(std::string_view(root).substr(authority));
  if (a.afterHost == ":") {
    // Browsers read it as the default port; a port was meant.
    return {"", Error("a port after the ':'")};
  }
  if (parts.port == 0) {
    return {"", Error("a port from 1 to 65535")};
  }
  // The form the site's own links are compared in: scheme and host in
  // lower case, a host that is not ASCII in its ASCII form, and no default
  // port.
  std::string host = parts.host;
  if (!isAscii(host)) {
    auto [ascii, err2] = asciiHostName(host);
    if (!err2.ok()) {
      return {"", err2};
    }
    host = ascii;
  }
  if (host.find(':') != std::string::npos) {
    host = "[" + host + "]";  // an IPv6 address
  }
  root = scheme + "://" + host;
  if (parts.port != (scheme == "https" ? 443 : 80)) {
    root += ":" + std::to_string(parts.port);
  }
  return {root, Error()};
}

ParsedOptions parseOptions(int argc, char** argv,
                           const std::string& builtInSiteRoot) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  o.siteRoot = builtInSiteRoot;
  // Reset getopt for a fresh scan (GNU: optind 0 reinitialises), and keep
  // it quiet: our own messages name the program once.
  optind = 0;
  opterr = 0;
  const GetoptTables& tables = getoptTables();
  for (;;) {
    int code = getopt_long(argc, argv, tables.shortOptions.c_str(),
                           tables.longOptions.data(), nullptr);
    if (code == -1) {
      break;
    }
    int row = rowOf(code);
    if (code == '?' || code == ':' || row < 0) {
      parsed.err = badOption(code, argv[optind - 1]);
      return parsed;
    }
    Error err = applyRow(kOptionRows[row], optarg != nullptr ? optarg : "", o);
    if (!err.ok()) {
      parsed.err = err;
      return parsed;
    }
  }
  if (o.action != Action::kHarvest) {
    return parsed;
  }
  std::vector<std::string_view> operands(argv + optind, argv + argc);
  parsed.err = o.dump ? dumpOperands(operands, o) : readOperands(operands, o);
  if (parsed.err.ok() && (o.onlyNew || o.dump) && o.db.empty()) {
    parsed.err =
        Error(std::string(o.dump ? "--dump" : "--new") + " needs --db FILE");
  }
  if (parsed.err.ok() && o.resume && o.toStdout()) {
    parsed.err = Error("--continue needs an output file, not standard output");
  }
  if (parsed.err.ok() && o.resume && o.restart) {
    parsed.err = Error("--continue and --restart exclude each other");
  }
  return parsed;
}

std::string usageText() {
  std::string text = R"(Usage: booklist [OPTION]... FIRST [LAST]
       booklist --db FILE --dump [OPTION]...
       booklist            (no arguments: asks for the pages, writes BookList.txt)
Harvest the download information of the books on listing pages FIRST to LAST
of an e-book catalogue site, one record per title and download way. Without
LAST, go on to the end of the catalogue.

)";
  const Options defaults;
  for (const OptionRow& r : kOptionRows) {
    std::string names = r.shortName != 0
                            ? std::string("  -") + r.shortName + ", --"
                            : std::string("      --");
    names += r.longName;
    if (r.argument != nullptr) {
      names += std::string("=") + r.argument;
    }
    // The help starts in column 27, or two spaces after long names.
    names += std::string(names.size() <= 25 ? 27 - names.size() : 2, ' ');
    std::string help = r.help;
    if (size_t at = help.find("{default}"); at != std::string::npos) {
      std::string value = r.count != nullptr ? std::to_string(defaults.*r.count)
                                             : secondsText(defaults.*r.seconds);
      help.replace(at, 9, value);
    }
    for (size_t at = help.find('\n'); at != std::string::npos;
         at = help.find('\n', at + 1)) {
      help.insert(at + 1, std::string(29, ' '));
    }
    text += names + help + "\n";
  }
  text += R"(
Exit status: 0 all pages and books harvested; 1 some failed (the records
written stay); 2 usage error, or a checkpoint that does not fit; 3 the
output could not be created, locked, read or written; 130, 143, 129
interrupted by Ctrl-C, SIGTERM or SIGHUP (run again with --continue to go on).
)";
  return text;
}

std::vector<std::string> longOptionNames() {
  std::vector<std::string> names;
  for (const OptionRow& r : kOptionRows) {
    names.push_back(r.longName);
  }
  return names;
}
