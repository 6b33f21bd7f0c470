#ifndef BOOKLIST_SRC_DIALOGUE_DIALOGUE_H_
#define BOOKLIST_SRC_DIALOGUE_DIALOGUE_H_

// The dialogue: the program started with no arguments. It asks for a first
// and a last listing page, empties BookList.txt, harvests the pages of the
// built-in site in order and prints a progress line per record and a line
// per failure, all on standard output:
//   《TITLE 完成            a record was appended (followed by an empty line)
//   检查网络,或者IP被封了...  a listing page could not be fetched
//   dl httpGet err <error>  a download page could not be fetched
//   fo.Write err <error>    a record could not be written
//   os.OpenFile err <error> BookList.txt went missing: the page is skipped

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "http/page_fetcher.h"

// Runs the whole dialogue; returns the exit status (0, or 1 when libcurl
// cannot serve, said on standard error before any prompt). Ctrl-C ends the
// process with status 2.
int runDialogue();

// Harvests listing page `idx` of the built-in site into BookList.txt in
// the working directory (which the run has created), with the dialogue's
// lines, fetching with `runtime`, using and advancing the run's book number.
void working(int64_t idx, FetcherRuntime& runtime);

// What `working` needs from outside; tests hand in fakes.
struct WorkerDeps {
  std::function<FetchResult(const std::string& url)> fetch;
  std::function<void(std::string_view line)> printLine;  // adds its own "\n"
  std::string bookListPath = "BookList.txt";
};

// `working` with its fetcher, console and file handed in, and `count` the
// running book number to use and advance.
void workPage(int64_t idx, const WorkerDeps& deps, int64_t& count);

#endif  // BOOKLIST_SRC_DIALOGUE_DIALOGUE_H_
