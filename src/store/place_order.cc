/*
 * Decides which listed books may keep their stored places and works out new places for the rest.
 * keptInOrder searches for the longest ascending series of places, while spreadPlaces fills a gap
 * or extends an open side. Both depend on their arguments alone and touch no store.
 */
#include "store/place_order.h"

#include <limits>

std::vector<bool> keptInOrder(const std::vector<std::optional<int64_t>>& places,
                              std::optional<int64_t> after) {
  const size_t n = places.size();
  auto candidate = [&](size_t i) {
    return places[i] && (!after || *places[i] > *after);
  };
  // length[i]: the longest ascending series that ends at book i; from[i]:
  // the book before i in it. A page names a few dozen books, so the
  // quadratic search costs nothing.
  std::vector<size_t> length(n, 0);
  std::vector<size_t> from(n, n);
  size_t best = n;
  for (size_t i = 0; i < n; ++i) {
    if (!candidate(i)) {
      continue;
    }
    length[i] = 1;
    for (size_t j = 0; j < i; ++j) {
      if (!candidate(j) || *places[j] >= *places[i]) {
        continue;
      }
      if (length[j] + 1 > length[i] ||
          (length[j] + 1 == length[i] && from[i] < n &&
           *places[j] < *places[from[i]])) {
        length[i] = length[j] + 1;
        from[i] = j;
      }
    }
    if (best == n || length[i] > length[best] ||
        (length[i] == length[best] && *places[i] < *places[best])) {
      best = i;
    }
  }
  std::vector<bool> kept(n, false);
  // best is still n when no place qualifies, and from is n at a series' first book, so one bound
  // covers both: nothing is kept, or the walk back ends.
  for (size_t i = best; i < n; i = from[i]) {
    kept[i] = true;
  }
  return kept;
}

std::optional<std::vector<int64_t>> spreadPlaces(std::optional<int64_t> low,
                                                 std::optional<int64_t> high,
                                                 size_t count) {
  using Wide = __int128;
  constexpr Wide kMin = std::numeric_limits<int64_t>::min();
  constexpr Wide kMax = std::numeric_limits<int64_t>::max();
  const Wide n = static_cast<Wide>(count);
  Wide first = 0;  // the first place
  Wide step = kPlaceStep;
  if (low && high) {
    // Strictly between: the gap holds gap - 1 places.
    const Wide gap = Wide{*high} - Wide{*low};
    // Equal or reversed bounds give a gap of zero or less and end here too.
    if (gap <= n) {
      return std::nullopt;
    }
    std::vector<int64_t> out;
    out.reserve(count);
    for (Wide i = 1; i <= n; ++i) {
      // For 10, 30 and two places: 10 + 20 / 3 = 16, then 10 + 40 / 3 = 23. As gap is at least n +
      // 1, rounding down never makes two places equal.
      out.push_back(static_cast<int64_t>(Wide{*low} + gap * i / (n + 1)));
    }
    return out;
  }
  if (low) {
    first = Wide{*low} + step;
  } else if (high) {
    // The last place then lies one step below high.
    first = Wide{*high} - step * n;
  }
  const Wide last = first + step * (n > 0 ? n - 1 : 0);
  if (first <= kMin || last >= kMax) {
    return std::nullopt;
  }
  std::vector<int64_t> out;
  out.reserve(count);
  for (Wide i = 0; i < n; ++i) {
    out.push_back(static_cast<int64_t>(first + step * i));
  }
  return out;
}
