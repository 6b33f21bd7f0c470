#ifndef BOOKLIST_SRC_HARVEST_REGEXP_DATA_H_
#define BOOKLIST_SRC_HARVEST_REGEXP_DATA_H_

// Pattern search over a page's bytes: every match of a rule, with its
// groups, as exact byte ranges of the page.
//
//   for (const Match& tmpID : regexpData(page, bookIDRule)) {
//     std::string_view bookID = tmpID[1];
//   }

#include <string_view>
#include <vector>

#include "harvest/match.h"

// Returns every leftmost-first, non-overlapping match of `rule` in `data`,
// in text order; empty when nothing matches or `rule` does not compile.
// The matches stay valid as long as `data` does.
// `rule` is RE2 syntax read over UTF-8 text in which each invalid byte (one
// that is no part of a well-formed sequence) is a character of its own,
// U+FFFD; the returned texts are exact byte ranges of `data`.
// Reads `rule` afresh on every call: nothing compiled outlives the call.
std::vector<Match> regexpData(std::string_view data, std::string_view rule);

#endif  // BOOKLIST_SRC_HARVEST_REGEXP_DATA_H_
