#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "cli/option_table.h"
#include "cli/option_values.h"
#include "output/record_format.h"

namespace {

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
      return Error("option " + singleQuoted(name) + " requires an argument");
    }
    if (candidates.size() > 1 && !exact) {
      std::string text =
          "option " + singleQuoted(name) + " is ambiguous; possibilities:";
      for (const std::string& c : candidates) {
        text += " " + singleQuoted("--" + c);
      }
      return Error(text);
    }
    if (candidates.size() == 1 || exact) {
      const std::string full = exact ? name : "--" + candidates.front();
      return Error("option " + singleQuoted(full) +
                   " doesn't allow an argument");
    }
    return Error("unrecognized option " + singleQuoted(name));
  }
  std::string letter(1, static_cast<char>(optopt));
  if (code == ':') {
    return Error("option requires an argument -- " + singleQuoted(letter));
  }
  return Error("invalid option -- " + singleQuoted(letter));
}

Error badPage(std::string_view operand) {
  return Error("invalid page number " + singleQuoted(operand) +
               (tooLarge(operand, INT64_MAX)
                    ? ": too large; at most " + std::to_string(INT64_MAX)
                    : ": a whole number, 1 or more"));
}

// A dump writes the whole store: no pages, and nothing of a harvest.
Error dumpOperands(const std::vector<std::string_view>& operands,
                   const Options& o) {
  if (!operands.empty()) {
    return Error("--dump takes no page numbers, got " +
                 singleQuoted(operands[0]));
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
    return Error("extra operand " + singleQuoted(operands[2]));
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
    if (code == '?' || code == ':' || !isOptionCode(code)) {
      parsed.err = badOption(code, argv[optind - 1]);
      return parsed;
    }
    Error err = applyOption(code, optarg != nullptr ? optarg : "", o);
    if (!err.ok()) {
      parsed.err = err;
      return parsed;
    }
  }
  if (o.action != Action::kHarvest && o.action != Action::kDump) {
    return parsed;
  }
  const bool dump = o.action == Action::kDump;
  std::vector<std::string_view> operands(argv + optind, argv + argc);
  parsed.err = dump ? dumpOperands(operands, o) : readOperands(operands, o);
  if (parsed.err.ok() && (o.onlyNew || dump) && o.db.empty()) {
    parsed.err =
        Error(std::string(dump ? "--dump" : "--new") + " needs --db FILE");
  }
  if (parsed.err.ok() && !dump && !o.since.empty()) {
    parsed.err = Error("--since needs --dump");
  }
  // A whole document is written from the store, once it is whole.
  if (parsed.err.ok() && !dump && formatRow(o.format).document != nullptr) {
    parsed.err = Error("--format " + std::string(formatName(o.format)) +
                       " writes a whole document: write it from the store, "
                       "with --db FILE --dump");
  }
  if (parsed.err.ok() && o.resume && o.toStdout()) {
    parsed.err = Error("--continue needs an output file, not standard output");
  }
  if (parsed.err.ok() && o.resume && o.restart) {
    parsed.err = Error("--continue and --restart exclude each other");
  }
  return parsed;
}
