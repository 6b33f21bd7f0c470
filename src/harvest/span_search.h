#ifndef BOOKLIST_SRC_HARVEST_SPAN_SEARCH_H_
#define BOOKLIST_SRC_HARVEST_SPAN_SEARCH_H_

// A quick search for rules that take the text between an opening and a
// closing, as "<b>(?s:(.*?))</b>" does: no pattern is compiled, and the
// page is scanned by plain text searches, so long spans and pages full of
// unclosed openings cost no more than a pass over the page.
//
//   if (std::optional<SpanRule> span = asSpanRule(rule)) {
//     std::vector<Match> all = findSpans(page, *span);
//   }

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "harvest/match.h"

// A rule "OPENING(?s:(.*?))CLOSING" whose OPENING is `dots` pattern dots
// (each one character other than the line feed) and then the literal text
// `opening`, and whose CLOSING is the literal text `closing`. Both texts are
// views into the rule.
struct SpanRule {
  size_t dots = 0;
  std::string_view opening;
  std::string_view closing;
};

// The span form of `rule`, or nothing when the rule has another form. Both
// texts must be non-empty well-formed UTF-8 without U+FFFD and without
// characters that RE2 reads as syntax.
std::optional<SpanRule> asSpanRule(std::string_view rule);

// The matches that findAllRepaired (repaired_search.h) gives for the rule
// `span` came from, found without RE2.
std::vector<Match> findSpans(std::string_view page, const SpanRule& span);

#endif  // BOOKLIST_SRC_HARVEST_SPAN_SEARCH_H_
