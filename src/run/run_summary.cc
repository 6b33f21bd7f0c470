/*
 * Builds the line that ends a run, and the pieces of wording it is made of. Each function makes
 * its text from its arguments alone and keeps no state. summaryLine puts the counts, the output's
 * name and the time in a fixed order, then adds a clause for each list that is not empty, so a run
 * without trouble gets a short line.
 */
#include "run/run_summary.h"

#include <cstdio>

#include "base/quote_text.h"

namespace {

// "1 record", "2 records".
std::string counted(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A list of book IDs, cut after a screenful.
std::string idList(const std::vector<std::string>& ids) {
  // With 25 IDs the first 20 are followed by "and 5 more"; exactly 20 get no tail.
  constexpr size_t kShown = 20;
  std::string out;
  for (size_t i = 0; i < ids.size() && i < kShown; ++i) {
    out += (i == 0 ? "" : ", ") + ids[i];
  }
  if (ids.size() > kShown) {
    out += " and " + std::to_string(ids.size() - kShown) + " more";
  }
  return out;
}

}  // namespace

std::string shortDuration(int64_t s) {
  char text[48];
  if (s < 60) {
    std::snprintf(text, sizeof text, "%llds", static_cast<long long>(s));
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "%lldm%02llds",
                  static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  } else {
    // Seconds are dropped from an hour on. 7620 s is 127 minutes, and 127 % 60 leaves the 7 of
    // "2h07m".
    std::snprintf(text, sizeof text, "%lldh%02lldm",
                  static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60));
  }
  return text;
}

std::string outputName(const std::string& output) {
  if (output == "-") {
    return "standard output";
  }
  // Separators of the summary read as part of a name only when quoted.
  const std::string quoted = quoteText(output);
  // Quoting adds two bytes, so a longer result means that something was escaped; an empty name is
  // quoted, or it would vanish from the line.
  const bool plain = !output.empty() &&
                     output.find_first_of(" ,;'") == std::string::npos &&
                     quoted.size() == output.size() + 2;
  return plain ? output : quoted;
}

std::string summaryLine(const Checkpoint& whole, int64_t pages,
                        const std::string& output, bool withStore) {
  std::string line = counted(whole.records, "record", "records") + " to " +
                     outputName(output) + " from " +
                     counted(pages, "page", "pages") + " in " +
                     shortDuration(whole.elapsedMs / 1000) + ", ";
  if (withStore) {
    line += counted(whole.newBooks, "new book", "new books") + ", ";
  }
  line += whole.failures == 0 ? std::string("no failures")
                              : counted(whole.failures, "failure", "failures");
  if (!whole.failedPages.empty()) {
    line += "; listing pages that failed: " + whole.failedPages.text();
  }
  if (!whole.failedBooks.empty()) {
    line += "; download pages that failed: " + idList(whole.failedBooks);
  }
  if (!whole.skippedBooks.empty()) {
    line += "; books skipped after them: " + idList(whole.skippedBooks);
  }
  // Said when nothing else explains an empty harvest.
  if (whole.books == 0 && whole.failures == 0) {
    // Books decide, not records: a run that named books but wrote no record does not get this
    // clause.
    line += "; no listing page named a book of " + whole.siteRoot;
  }
  return line;
}

std::string loginAdvice() {
  return "give one with -b FILE (cookies a browser exported, in the "
         "Netscape format), -b 'NAME=VALUE' or -H 'Cookie: NAME=VALUE'";
}
