#include "options.h"

#include <getopt.h>

#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "url_reference.h"

namespace {

// Long options without a short form.
enum LongOnly {
  kFormat = 256,
  kRandomWait,
  kRetries,
  kRetryDelay,
  kMaxRetryWait,
  kConnectTimeout,
  kReadTimeout,
};

// The leading ':' makes getopt_long tell a missing argument (':') from an
// unknown option ('?'). No '+': options may stand after the operands.
constexpr char kShortOptions[] = ":s:o:A:qvw:cj:hV";

const option kLongOptions[] = {
    {"site", required_argument, nullptr, 's'},
    {"output", required_argument, nullptr, 'o'},
    {"format", required_argument, nullptr, kFormat},
    {"user-agent", required_argument, nullptr, 'A'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"wait", required_argument, nullptr, 'w'},
    {"random-wait", no_argument, nullptr, kRandomWait},
    {"retries", required_argument, nullptr, kRetries},
    {"retry-delay", required_argument, nullptr, kRetryDelay},
    {"max-retry-wait", required_argument, nullptr, kMaxRetryWait},
    {"connect-timeout", required_argument, nullptr, kConnectTimeout},
    {"read-timeout", required_argument, nullptr, kReadTimeout},
    {"continue", no_argument, nullptr, 'c'},
    {"parallel", required_argument, nullptr, 'j'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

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

// Applies an option that takes seconds.
Error applySeconds(int code, std::string_view value, Options& o) {
  struct Target {
    int code;
    const char* name;
    std::chrono::milliseconds Options::*field;
    bool zeroAllowed;
  };
  static constexpr Target targets[] = {
      {'w', "--wait", &Options::wait, true},
      {kRetryDelay, "--retry-delay", &Options::retryDelay, true},
      {kMaxRetryWait, "--max-retry-wait", &Options::maxRetryWait, true},
      {kConnectTimeout, "--connect-timeout", &Options::connectTimeout, false},
      {kReadTimeout, "--read-timeout", &Options::readTimeout, false},
  };
  for (const Target& t : targets) {
    if (t.code != code) {
      continue;
    }
    std::optional<std::chrono::milliseconds> d = readSeconds(value);
    if (!d || (!t.zeroAllowed && d->count() == 0)) {
      return invalidValue(t.name, value,
                          t.zeroAllowed ? "seconds from 0 to 86400"
                                        : "seconds above 0, up to 86400");
    }
    o.*t.field = *d;
  }
  return Error();
}

// Applies an option that takes a whole number from `low` to `high`.
Error applyCount(std::string_view option, std::string_view value, int low,
                 int high, int& field) {
  std::optional<int64_t> n = readInteger(value, low, high);
  if (!n) {
    return invalidValue(option, value,
                        "a whole number from " + std::to_string(low) + " to " +
                            std::to_string(high));
  }
  field = static_cast<int>(*n);
  return Error();
}

// Applies one option; `arg` is its argument, if it takes one. One case per
// option, so the function is as long as the list of options.
Error applyOption(int code, const char* arg, Options& o) {
  std::string_view value = arg != nullptr ? arg : "";
  switch (code) {
    case 's': {
      auto [root, err] = checkSiteRoot(std::string(value));
      if (!err.ok()) {
        return invalidValue("--site", value, err.text());
      }
      o.siteRoot = root;
      return Error();
    }
    case 'o':
      if (value.empty()) {
        return invalidValue("--output", value,
                            "a file name, or - for standard output");
      }
      o.output = value;
      return Error();
    case kFormat: {
      std::optional<RecordFormat> format = formatNamed(value);
      if (!format) {
        return invalidValue("--format", value, "text or jsonl");
      }
      o.format = *format;
      return Error();
    }
    case 'A':
      // The value goes into a request header: no line break may end it.
      for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f) {
          return Error("invalid value for --user-agent: control characters");
        }
      }
      o.userAgent = std::string(value);
      return Error();
    case 'q':
      o.verbosity = Verbosity::kQuiet;
      return Error();
    case 'v':
      o.verbosity = Verbosity::kVerbose;
      return Error();
    case 'w':
    case kRetryDelay:
    case kMaxRetryWait:
    case kConnectTimeout:
    case kReadTimeout:
      return applySeconds(code, value, o);
    case kRandomWait:
      o.randomWait = true;
      return Error();
    case kRetries:
      return applyCount("--retries", value, 0, 100, o.retries);
    case 'c':
      o.resume = true;
      return Error();
    case 'j':
      return applyCount("--parallel", value, 1, 16, o.parallel);
    case 'h':
      o.action = Action::kHelp;
      return Error();
    case 'V':
      o.action = Action::kVersion;
      return Error();
    default:
      return Error("internal: unhandled option");
  }
}

// getopt_long's own wording of a bad option, which it would print itself.
// `word` is the argument getopt_long last stepped past. An unknown long
// option leaves optopt 0; a missing argument is always the last argument,
// so `word` then tells a long option from a short one.
Error badOption(int code, std::string_view word) {
  std::string letter(1, static_cast<char>(optopt));
  if (code == '?' && optopt != 0) {
    return Error("invalid option -- " + quoted(letter));
  }
  std::string name(word.substr(0, word.find('=')));
  if (code == '?') {
    return Error("unrecognized option " + quoted(name));
  }
  if (word.starts_with("--")) {
    return Error("option " + quoted(name) + " requires an argument");
  }
  return Error("option requires an argument -- " + quoted(letter));
}

Error badPage(std::string_view operand) {
  return Error("invalid page number " + quoted(operand) +
               ": a whole number, 1 or more");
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
  for (;;) {
    int code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (code == -1) {
      break;
    }
    if (code == '?' || code == ':') {
      parsed.err = badOption(code, argv[optind - 1]);
      return parsed;
    }
    Error err = applyOption(code, optarg, o);
    if (!err.ok()) {
      parsed.err = err;
      return parsed;
    }
  }
  if (o.action != Action::kHarvest) {
    return parsed;
  }
  std::vector<std::string_view> operands(argv + optind, argv + argc);
  parsed.err = readOperands(operands, o);
  if (parsed.err.ok() && o.resume && o.toStdout()) {
    parsed.err = Error("--continue needs an output file, not standard output");
  }
  return parsed;
}

std::string usageText() {
  return R"(Usage: booklist [OPTION]... FIRST [LAST]
       booklist            (no arguments: asks for the pages, writes BookList.txt)
Harvest the download information of the books on listing pages FIRST to LAST
of an e-book catalogue site, one record per title and download way. Without
LAST, go on to the end of the catalogue.

  -s, --site=URL           the site's root, scheme://host[:port]
                             (default: the built-in root, see --version)
  -o, --output=FILE        write the records to FILE (default BookList.txt);
                             - writes them to standard output
      --format=FORMAT      text (default: the BookList.txt layout) or jsonl
                             (one JSON object per line and record)
  -A, --user-agent=TEXT    send TEXT as the User-Agent
  -q, --quiet              print only failures
  -v, --verbose            also print a line per request and per retry
  -w, --wait=SECONDS       wait at least SECONDS between the starts of two
                             requests (fractions allowed)
      --random-wait        draw each wait between 0.5 and 1.5 times --wait
      --retries=N          try a transient failure again N times (default 2)
      --retry-delay=SECONDS  first wait before a retry (default 1), doubling
                             up to 60
      --max-retry-wait=SECONDS  longest wait a Retry-After may ask for
                             (default 300)
      --connect-timeout=SECONDS  give up a connection not made in SECONDS
                             (default 30)
      --read-timeout=SECONDS   give up a request when the server sends
                             nothing, or no whole head, for SECONDS
                             (default 60)
  -c, --continue           go on with an interrupted run of the same output
  -j, --parallel=N         keep up to N requests in flight (1 to 16, default 1)
  -h, --help               print this help and exit
  -V, --version            print the version and the built-in site root

Exit status: 0 all pages and books harvested; 1 some failed (the records
written stay); 2 usage error; 3 the output could not be created or written;
130 interrupted (run again with --continue to go on).
)";
}
