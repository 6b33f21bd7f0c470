#ifndef BOOKLIST_SRC_STORE_PLACE_ORDER_H_
#define BOOKLIST_SRC_STORE_PLACE_ORDER_H_

// The order of a site's books in the store. Each book has a place, an
// integer, and the catalogue reads in ascending place. A harvest leaves a
// gap of kPlaceStep between books it places one after the other; a book new
// at the catalogue's front takes a place below the first, and one between
// two others a place between theirs, so that no other book's place changes.
//
//   // A listing page names four books; three are in the store already.
//   std::vector<bool> kept = keptInOrder({70, std::nullopt, 30, 90}, {});
//   // {false, false, true, true}: the books at 30 and 90 stay where they
//   // are; the one at 70 moved, and goes with the new one before 30.
//   std::optional<std::vector<int64_t>> two = spreadPlaces(10, 30, 2);
//   // {16, 23}

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The gap between two books a harvest places one after the other.
inline constexpr int64_t kPlaceStep = int64_t{1} << 20;

// Which books of a listing page, given in page order with their places
// (none: not in the store), keep their place: the longest series of places
// that ascends in page order, every one above `after` when there is one (the
// place of the book the previous page of the run ended with). The others
// have moved, or are new. Among series of one length the one that ends
// lowest is kept: on a catalogue that moves an updated book up to its
// front, that book leaves its old place rather than the books it jumped.
std::vector<bool> keptInOrder(const std::vector<std::optional<int64_t>>& places,
                              std::optional<int64_t> after);

// `count` ascending places strictly between `low` and `high` (none: no bound
// on that side), kPlaceStep apart towards an open side and spread evenly
// between two bounds; none when they do not fit, and the site's places are
// to be spread out again first.
std::optional<std::vector<int64_t>> spreadPlaces(std::optional<int64_t> low,
                                                 std::optional<int64_t> high,
                                                 size_t count);

#endif  // BOOKLIST_SRC_STORE_PLACE_ORDER_H_
