#ifndef BOOKLIST_SRC_CLI_STATUS_LINE_H_
#define BOOKLIST_SRC_CLI_STATUS_LINE_H_

// The pieces of the command line's status line that need care: the time
// left, from a pace that moves smoothly, and a line that fits the terminal
// without being cut in the middle of a word.
//
//   PaceEstimate pace;
//   pace.pageTook(1200ms);
//   pace.secondsLeft(8, 300ms);   // about 9: 8 pages at 1.2 s, less 0.3 s
//   fitFields({"page 3 (3 of 10)", "12 records", "4s left"}, 30);
//   // "page 3 (3 of 10), 12 records"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class PaceEstimate {
 public:
  // A listing page ended `took` after the one before it (or after the
  // start).
  void pageTook(std::chrono::milliseconds took);

  // The seconds that `pagesLeft` pages will take, less `sinceLastPage` of
  // the page under way: rounded up, and at least 1 while any is left. None
  // before the first page has ended.
  std::optional<int64_t> secondsLeft(
      int64_t pagesLeft, std::chrono::milliseconds sinceLastPage) const;

 private:
  // A moving average of the time per page: one slow or quick page moves
  // it by a fifth of the difference.
  std::optional<double> msPerPage_;
};

// `fields` joined by ", ", as many of them as fit in `width` columns, the
// last ones left out first; a first field wider than `width` alone is cut.
// The fields are ASCII.
std::string fitFields(const std::vector<std::string>& fields, size_t width);

#endif  // BOOKLIST_SRC_CLI_STATUS_LINE_H_
