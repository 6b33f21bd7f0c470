#include "harvest/span_search.h"

#include "base/utf8.h"

// Why plain text searches give RE2's matches. The opening and closing texts
// are well-formed UTF-8 without U+FFFD, so they occur at the same places in
// the page as in its repaired text, and each occurrence begins and ends on
// a character boundary: a byte that begins a sequence never continues one.
// The leftmost match begins at the first occurrence of the opening text
// that has its dots before it, provided a closing text follows; its group
// then runs to the first closing text. When no closing text follows that
// opening, none follows a later one either, so the search ends.

namespace {

constexpr std::string_view SpanGroup = "(?s:(.*?))";

// The characters RE2 reads as syntax outside a class.
constexpr std::string_view MetaCharacters = R"(\.+*?()[]{}|^$)";

bool isPlainText(std::string_view text) {
  return !text.empty() &&
         text.find_first_of(MetaCharacters) == std::string_view::npos &&
         isValidUtf8(text) &&
         text.find(ReplacementCharacter) == std::string_view::npos;
}

// The start of the character that ends right before `at`, where `from` (at
// or before `at`) and `at` are character boundaries. A well-formed sequence
// can end there at most once: its first byte is no continuation byte, so no
// longer one ends there too; without one, the byte before `at` is a
// character of its own.
size_t charStartBefore(std::string_view page, size_t from, size_t at) {
  for (size_t length = 2; length <= 4 && length <= at - from; ++length) {
    if (utf8SequenceLength(page.substr(at - length, length)) == length) {
      return at - length;
    }
  }
  return at - 1;
}

struct Opening {
  size_t begin;
  size_t end;
};

// The leftmost opening at or after `pos`, a character boundary: the first
// occurrence of the opening text with `dots` characters other than the line
// feed between `pos` and it.
std::optional<Opening> nextOpening(std::string_view page, const SpanRule& span,
                                   size_t pos) {
  for (size_t hit = page.find(span.opening, pos); hit != std::string_view::npos;
       hit = page.find(span.opening, hit + 1)) {
    size_t begin = hit;
    size_t dots = 0;
    while (dots < span.dots && begin > pos) {
      size_t start = charStartBefore(page, pos, begin);
      if (page[start] == '\n') {
        break;
      }
      begin = start;
      ++dots;
    }
    if (dots == span.dots) {
      return Opening{begin, hit + span.opening.size()};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<SpanRule> asSpanRule(std::string_view rule) {
  size_t at = rule.find(SpanGroup);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view opening = rule.substr(0, at);
  SpanRule span;
  span.dots = opening.find_first_not_of('.');
  if (span.dots == std::string_view::npos) {
    return std::nullopt;
  }
  span.opening = opening.substr(span.dots);
  span.closing = rule.substr(at + SpanGroup.size());
  if (!isPlainText(span.opening) || !isPlainText(span.closing)) {
    return std::nullopt;
  }
  return span;
}

std::vector<Match> findSpans(std::string_view page, const SpanRule& span) {
  std::vector<Match> all;
  size_t pos = 0;
  while (std::optional<Opening> opening = nextOpening(page, span, pos)) {
    size_t close = page.find(span.closing, opening->end);
    if (close == std::string_view::npos) {
      break;  // no later opening has a closing after it either
    }
    size_t end = close + span.closing.size();
    all.push_back({page.substr(opening->begin, end - opening->begin),
                   page.substr(opening->end, close - opening->end)});
    pos = end;
  }
  return all;
}
