#ifndef BOOKLIST_SRC_PAGE_WORKER_H_
#define BOOKLIST_SRC_PAGE_WORKER_H_

// The listing page worker: harvests one listing page of the catalogue site
// into numbered records appended to BookList.txt.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "page_fetcher.h"

// Root address of the catalogue site, fixed at build time.
extern const std::string SiteRoot;

// The four patterns; see page_worker.cc for what each matches.
extern const std::string bookIDRule;
extern const std::string bookNameRule;
extern const std::string CTUrlRule;
extern const std::string psdRule;

// One match: element 0 is the whole matched text, element 1 capture group 1,
// both views into the searched text.
using Match = std::array<std::string_view, 2>;

// Returns every leftmost-first, non-overlapping match of `rule` in `data`,
// in text order; empty when nothing matches or `rule` does not compile.
// The matches stay valid as long as `data` does.
// `rule` is RE2 syntax read over UTF-8 text in which each invalid byte is a
// character of its own; the returned texts are exact byte ranges of `data`.
// Reads `rule` afresh on every call: nothing compiled outlives the call.
std::vector<Match> regexpData(std::string_view data, std::string_view rule);

// Harvests listing page `idx`: appends its records to BookList.txt in the
// working directory (which must exist) and prints progress and failure lines.
// Fetches with `runtime`. Uses and advances the run's book number.
void working(int64_t idx, FetcherRuntime& runtime);

// What the worker needs from outside; tests hand in fakes.
struct WorkerDeps {
  std::function<FetchResult(const std::string& url)> fetch;
  std::function<void(std::string_view line)> printLine;  // adds its own "\n"
  std::string bookListPath = "BookList.txt";
};

// `working` with its fetcher, console and file handed in, and `count` the
// running book number to use and advance.
void workPage(int64_t idx, const WorkerDeps& deps, int64_t& count);

#endif  // BOOKLIST_SRC_PAGE_WORKER_H_
