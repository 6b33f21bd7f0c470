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
  Verbosity verbosity = Verbosity::kNormal;
  // Pace and retries.
  std::chrono::milliseconds wait{0};
  bool randomWait = false;
  int retries = 2;
  std::chrono::milliseconds retryDelay{1000};
  std::chrono::milliseconds maxRetryWait{300000};
  // Time limits of a request: making the connection, and going without a
  // byte from the server.
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::milliseconds readTimeout{60000};
  // The floor of a body's speed: fewer than `speedLimit` bytes a second
  // over `speedTime` is a stall; 0 turns it off.
  int speedLimit = 100;
  std::chrono::milliseconds speedTime{60000};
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

// Checks a site root given on the command line: "scheme://host[:port]"
// with scheme http or https and nothing after the authority but an
// optional "/". Returns it without that slash.
struct SiteRootResult {
  std::string root;
  Error err;
};
SiteRootResult checkSiteRoot(const std::string& value);

#endif  // BOOKLIST_SRC_CLI_OPTIONS_H_
