#include "run/page_ranges.h"

void PageRanges::add(int64_t page) {
  if (!ranges_.empty() && ranges_.back().last < page &&
      ranges_.back().last + 1 == page) {
    ranges_.back().last = page;
    return;
  }
  ranges_.push_back({page, page});
}

void PageRanges::dropFrom(int64_t page) {
  while (!ranges_.empty() && ranges_.back().first >= page) {
    ranges_.pop_back();
  }
  if (!ranges_.empty() && ranges_.back().last >= page) {
    ranges_.back().last = page - 1;
  }
}

bool PageRanges::wellFormedWithin(int64_t low, int64_t high) const {
  int64_t floor = low;  // the lowest page the next run may start at
  bool first = true;
  for (const PageRange& r : ranges_) {
    if (r.first > r.last || r.first < floor || r.last > high) {
      return false;
    }
    // A run that touches the one before should have been part of it.
    if (!first && r.first == floor) {
      return false;
    }
    if (r.last == INT64_MAX) {
      floor = INT64_MAX;
    } else {
      floor = r.last + 1;
    }
    first = false;
  }
  return true;
}

int64_t PageRanges::count() const {
  int64_t n = 0;
  for (const PageRange& r : ranges_) {
    // last - first cannot overflow: both are page numbers of one sign, or
    // the run is refused by wellFormedWithin first.
    uint64_t size =
        static_cast<uint64_t>(r.last) - static_cast<uint64_t>(r.first) + 1;
    if (size > static_cast<uint64_t>(INT64_MAX - n)) {
      return INT64_MAX;
    }
    n += static_cast<int64_t>(size);
  }
  return n;
}

std::string PageRanges::text() const {
  std::string out;
  for (const PageRange& r : ranges_) {
    if (!out.empty()) {
      out += ", ";
    }
    out += std::to_string(r.first);
    if (r.last != r.first) {
      out += " to " + std::to_string(r.last);
    }
  }
  return out;
}
