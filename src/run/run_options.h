#ifndef BOOKLIST_SRC_RUN_RUN_OPTIONS_H_
#define BOOKLIST_SRC_RUN_RUN_OPTIONS_H_

// What the command line asks for: an action, and for a harvest its pages,
// output, site, store and the settings of the units that fetch. Read from
// the arguments by parseOptions (cli/options.h); the run only reads it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fetch/pacer.h"
#include "fetch/retry_policy.h"
#include "http/fetch_settings.h"
#include "output/record_format.h"

// What a command line does: harvest pages; write out what the store holds
// (--dump); or print the help or the version.
enum class Action { kHarvest, kDump, kHelp, kVersion };

enum class Verbosity { kQuiet, kNormal, kVerbose };

struct Options {
  Action action = Action::kHarvest;
  int64_t first = 0;
  std::optional<int64_t> last;  // none: on to the end of the catalogue
  std::string siteRoot;         // scheme://host[:port], no trailing slash
  bool siteGiven = false;       // --site named it; else the built-in root
  std::string output = "BookList.txt";  // "-": standard output
  RecordFormat format = RecordFormat::kText;
  std::optional<std::string> userAgent;  // none: the built-in one
  std::vector<std::string> headers;      // -H: "Name: value", for the site only
  std::string cookieFile;                // -b: Netscape format; "" for none
  // -b NAME=VALUE, when no file has that name: "NAME=VALUE; N2=V2", sent
  // as they are to the site only; "" for none.
  std::string cookieData;
  std::string caFile;                  // --cacert: the site's trusted roots
  std::optional<std::string> cookies;  // the text of cookieFile, as read
  std::string caPem;                   // the text of caFile, as read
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
  // The catalogue store: records go into it too (--db), and a run fetches
  // only the books it lacks (--new).
  std::string db;
  std::chrono::milliseconds dbWait{10000};
  bool onlyNew = false;
  // --since: a dump of the books first seen on that day (UTC,
  // "YYYY-MM-DD") or later; "" for every book.
  std::string since;
  // Listing pages in a row that may fail before the run gives up; 0: never.
  int maxFailedPages = 5;
  // Read the site's robots.txt and keep to it (--no-robots: not).
  bool robots = true;

  bool toStdout() const { return output == "-"; }
};

#endif  // BOOKLIST_SRC_RUN_RUN_OPTIONS_H_
