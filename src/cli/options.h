#ifndef BOOKLIST_SRC_CLI_OPTIONS_H_
#define BOOKLIST_SRC_CLI_OPTIONS_H_

// The command line: booklist [OPTION]... FIRST [LAST]
//
//   auto [options, err] = parseOptions(argc, argv, "https://books.example");
//   if (!err.ok()) { ... usage error: print err.text(), exit 2 ... }
//
// Options follow GNU conventions (getopt_long): short and long forms,
// options anywhere among the operands, "--" ends them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/record_format.h"
#include "fetch/pacer.h"
#include "fetch/retry_policy.h"
#include "http/fetch_settings.h"

enum class Action { kHarvest, kHelp, kVersion };

enum class Verbosity { kQuiet, kNormal, kVerbose };

struct Options {
  Action action = Action::kHarvest;
  int64_t first = 0;
  std::optional<int64_t> last;  // none: on to the end of the catalogue
  std::string siteRoot;         // scheme://host[:port], no trailing slash
  std::string output = "BookList.txt";  // "-": standard output
  RecordFormat format = RecordFormat::kText;
  std::optional<std::string> userAgent;  // none: the built-in one
  std::vector<std::string> headers;      // -H: "Name: value", for the site only
  std::string cookieFile;                // -b: Netscape format; "" for none
  std::string caFile;                    // --cacert: the site's trusted roots
  std::optional<std::string> cookies;    // the text of cookieFile, as read
  std::string caPem;                     // the text of caFile, as read
  Verbosity verbosity = Verbosity::kNormal;
  // Pace and retries (--wait, --random-wait, --retries, --retry-delay,
  // --max-retry-wait) and the limits of a request (--connect-timeout,
  // --read-timeout, --speed-limit, --speed-time): the settings of the units
  // they go to, with those units' defaults.
  PaceSettings pace;
  RetrySettings retry;
  FetchLimits limits;
  bool resume = false;   // --continue
  bool restart = false;  // --restart: empty an unfinished run's output
  int parallel = 1;
  // The catalogue store: records go into it too (--db); a run fetches only
  // the books it lacks (--new); or writes out what it holds (--dump).
  std::string db;
  std::chrono::milliseconds dbWait{10000};
  bool onlyNew = false;
  bool dump = false;
  // Listing pages in a row that may fail before the run gives up; 0: never.
  int maxFailedPages = 5;

  bool toStdout() const { return output == "-"; }
};

struct ParsedOptions {
  Options options;
  Error err;  // a usage error: what is wrong, in one line
};

// Reads the arguments; `builtInSiteRoot` is the default for --site.
ParsedOptions parseOptions(int argc, char** argv,
                           const std::string& builtInSiteRoot);

// The text of --help.
std::string usageText();

// The long name of every option, without "--", in the order of --help.
std::vector<std::string> longOptionNames();

#endif  // BOOKLIST_SRC_CLI_OPTIONS_H_
