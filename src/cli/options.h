#ifndef BOOKLIST_SRC_CLI_OPTIONS_H_
#define BOOKLIST_SRC_CLI_OPTIONS_H_

// The command line: booklist [OPTION]... FIRST [LAST]
//
//   auto [options, err] = parseOptions(argc, argv, "https://books.example");
//   if (!err.ok()) { ... usage error: print err.text(), exit 2 ... }
//
// Options follow GNU conventions (getopt_long): short and long forms,
// options anywhere among the operands, "--" ends them.

#include <string>

#include "base/error.h"
#include "run/run_options.h"

struct ParsedOptions {
  Options options;
  Error err;  // a usage error: what is wrong, in one line
};

// Reads the arguments; `builtInSiteRoot` is the default for --site.
ParsedOptions parseOptions(int argc, char** argv,
                           const std::string& builtInSiteRoot);

#endif  // BOOKLIST_SRC_CLI_OPTIONS_H_
