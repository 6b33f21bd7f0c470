/*
 * Keeps a smoothed time per page, fed by pageTook and read by secondsLeft, and joins status fields
 * up to a width.
 */
#include "cli/status_line.h"

#include <algorithm>
#include <cmath>

void PaceEstimate::pageTook(std::chrono::milliseconds took) {
  const auto ms = static_cast<double>(took.count());
  // The first page sets the average outright; a 6000 ms page after 1000 gives 1000 + 0.2 * 5000 =
  // 2000.
  msPerPage_ = msPerPage_ ? *msPerPage_ + 0.2 * (ms - *msPerPage_) : ms;
}

std::optional<int64_t> PaceEstimate::secondsLeft(
    int64_t pagesLeft, std::chrono::milliseconds sinceLastPage) const {
  if (!msPerPage_ || pagesLeft <= 0) {
    return pagesLeft <= 0 ? std::optional<int64_t>(0) : std::nullopt;
  }
  double ms = *msPerPage_ * static_cast<double>(pagesLeft) -
              static_cast<double>(sinceLastPage.count());
  // An overdue page makes `ms` negative; the floor of 1 covers that.
  return std::max<int64_t>(1, static_cast<int64_t>(std::ceil(ms / 1000)));
}

std::string fitFields(const std::vector<std::string>& fields, size_t width) {
  std::string line;
  for (const std::string& field : fields) {
    size_t wanted =
        line.empty() ? field.size() : line.size() + 2 + field.size();
    if (wanted > width) {
      // Stops here, so no shorter later field takes the place of one left out.
      break;
    }
    line += line.empty() ? field : ", " + field;
  }
  if (line.empty() && !fields.empty()) {
    line = fields.front().substr(0, width);
  }
  return line;
}
