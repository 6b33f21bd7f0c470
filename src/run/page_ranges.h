#ifndef BOOKLIST_SRC_RUN_PAGE_RANGES_H_
#define BOOKLIST_SRC_RUN_PAGE_RANGES_H_

// A set of page numbers kept as ascending runs, such as the listing pages
// that failed in a run: a run of a thousand failed pages costs one entry.
//
//   PageRanges failed;
//   failed.add(3); failed.add(7); failed.add(8);
//   failed.text();  // "3, 7 to 8"

#include <cstdint>
#include <string>
#include <vector>

struct PageRange {
  int64_t first;
  int64_t last;  // at least first
};

class PageRanges {
 public:
  PageRanges() = default;
  explicit PageRanges(std::vector<PageRange> ranges)
      : ranges_(std::move(ranges)) {}

  // Adds `page`, which must lie above every page added before.
  void add(int64_t page);
  // Removes the pages from `page` up.
  void dropFrom(int64_t page);

  // True when the runs ascend without touching and every page lies in
  // [low, high].
  bool wellFormedWithin(int64_t low, int64_t high) const;

  bool empty() const { return ranges_.empty(); }
  // How many pages, at most INT64_MAX.
  int64_t count() const;
  const std::vector<PageRange>& ranges() const { return ranges_; }
  // "3, 7 to 9, 12"; "" when empty.
  std::string text() const;

 private:
  std::vector<PageRange> ranges_;
};

#endif  // BOOKLIST_SRC_RUN_PAGE_RANGES_H_
