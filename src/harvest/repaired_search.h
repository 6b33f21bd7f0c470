#ifndef BOOKLIST_SRC_HARVEST_REPAIRED_SEARCH_H_
#define BOOKLIST_SRC_HARVEST_REPAIRED_SEARCH_H_

// RE2's own search over a page that may hold bytes that are not UTF-8: the
// page is read as UTF-8 in which each invalid byte (see utf8.h) is the
// character U+FFFD, and every match is an exact byte range of the page.
//
//   std::vector<Match> all = findAllRepaired(page, R"(id=([0-9]+))");

#include <string_view>
#include <vector>

#include "harvest/match.h"

// Returns every leftmost-first, non-overlapping match of `rule` (RE2 syntax,
// UTF-8) in `page`, in text order; empty when nothing matches or `rule` does
// not compile. The matches are views into `page`. Each search goes on from
// the end of the last match, or one character further when that match was
// empty and began where its search did: an empty match found further on is
// given twice.
//
// A page of well-formed UTF-8 is searched as it is. In any other page each
// invalid byte reads as U+FFFD: ".", "[^a]" and "\x{FFFD}" match it, no
// other literal does, and its match text is the byte itself. Where a match
// begins or ends inside such a U+FFFD (only \C and \B can put it there), it
// begins or ends right after the byte.
std::vector<Match> findAllRepaired(std::string_view page,
                                   std::string_view rule);

#endif  // BOOKLIST_SRC_HARVEST_REPAIRED_SEARCH_H_
