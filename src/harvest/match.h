#ifndef BOOKLIST_SRC_HARVEST_MATCH_H_
#define BOOKLIST_SRC_HARVEST_MATCH_H_

// What the extraction searches return for one match of a rule.

#include <array>
#include <string_view>

// Element 0 is the whole matched text, element 1 capture group 1 (empty
// with a null data() when the rule has no group or the group took no part),
// both views into the searched text.
using Match = std::array<std::string_view, 2>;

#endif  // BOOKLIST_SRC_HARVEST_MATCH_H_
