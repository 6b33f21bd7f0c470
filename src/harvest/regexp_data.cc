#include "harvest/regexp_data.h"

#include <optional>

#include "harvest/repaired_search.h"
#include "harvest/span_search.h"

std::vector<Match> regexpData(std::string_view data, std::string_view rule) {
  // "opening(?s:(.*?))closing" is a search for two texts, which needs no
  // pattern engine at all.
  if (std::optional<SpanRule> span = asSpanRule(rule)) {
    return findSpans(data, *span);
  }
  return findAllRepaired(data, rule);
}
