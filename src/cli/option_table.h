#ifndef BOOKLIST_SRC_CLI_OPTION_TABLE_H_
#define BOOKLIST_SRC_CLI_OPTION_TABLE_H_

// The command line's options, one row each: names, argument, bounds,
// default and help line. The rows drive getopt_long, applying a value and
// --help alike, so an option is written once.
//
//   const GetoptTables& t = getoptTables();
//   int code = getopt_long(argc, argv, t.shortOptions.c_str(),
//                          t.longOptions.data(), nullptr);
//   Error err = applyOption(code, optarg != nullptr ? optarg : "", o);

#include <getopt.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "run/run_options.h"

// getopt_long's tables, made from the rows once.
struct GetoptTables {
  std::string shortOptions;
  std::vector<option> longOptions;
};
const GetoptTables& getoptTables();

// True when getopt_long's `code` is an option of the table.
bool isOptionCode(int code);

// Applies the option of getopt_long's `code` (one isOptionCode takes) with
// `value` (empty when it takes none) to `o`; a usage error when the value
// does not do.
Error applyOption(int code, std::string_view value, Options& o);

// The long options whose names begin with `prefix`.
std::vector<std::string> longNamesStartingWith(std::string_view prefix);

// The text of --help.
std::string usageText();

// The long names of every option, without "--", in the order of --help;
// an option's other name (--retry, curl's name for --retries) after its
// own.
std::vector<std::string> longOptionNames();

// Each option's names and argument as --help's first column shows them:
// "-s, --site=URL", "--retries, --retry=N", "--new".
std::vector<std::string> optionSynopses();

#endif  // BOOKLIST_SRC_CLI_OPTION_TABLE_H_
