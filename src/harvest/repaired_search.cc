#include "harvest/repaired_search.h"

#include <re2/re2.h>

#include <algorithm>
#include <string>

#include "base/utf8.h"

namespace {

// The text RE2 searches for a page: the page itself when it is well-formed
// UTF-8, else a copy with each invalid byte replaced by U+FFFD; and the way
// back from an offset in that text to one in the page. The way back walks
// forward from invalid byte to invalid byte, so it keeps nothing per byte
// and costs one pass over the page in all.
class RepairedPage {
 public:
  explicit RepairedPage(std::string_view page)
      : page_(page), nextInvalid_(firstInvalidUtf8(page)) {
    if (nextInvalid_ < page.size()) {
      copy_ = replaceInvalidUtf8(page);
      repaired_ = true;
    }
  }

  std::string_view text() const { return repaired_ ? copy_ : page_; }

  // The page offset for the text offset `offset`, which is at or after the
  // one of the call before. An offset inside a replacement counts as its
  // end.
  size_t toPage(size_t offset) {
    // Pass every invalid byte whose replacement begins before `offset`.
    while (nextInvalid_ < page_.size() &&
           nextInvalid_ + passed_ * Extra < offset) {
      lastInvalid_ = nextInvalid_;
      ++passed_;
      nextInvalid_ += 1 + firstInvalidUtf8(page_.substr(nextInvalid_ + 1));
    }
    if (passed_ == 0) {
      return offset;
    }
    size_t lastEnd = lastInvalid_ + 1 + passed_ * Extra;  // in the text
    return std::max(offset, lastEnd) - passed_ * Extra;
  }

 private:
  // Each U+FFFD takes this many more bytes in the text than its byte does.
  static constexpr size_t Extra = ReplacementCharacter.size() - 1;

  std::string_view page_;
  bool repaired_ = false;
  std::string copy_;
  size_t nextInvalid_;      // page offset of the next invalid byte not passed
  size_t lastInvalid_ = 0;  // and of the last one passed
  size_t passed_ = 0;       // invalid bytes passed
};

size_t offsetIn(std::string_view text, re2::StringPiece piece) {
  return static_cast<size_t>(piece.data() - text.data());
}

}  // namespace

std::vector<Match> findAllRepaired(std::string_view page,
                                   std::string_view rule) {
  RE2::Options options;
  options.set_log_errors(false);
  // The default budget makes RE2 give up its DFA on large pages and fall
  // back to slower engines; a larger one keeps the search linear.
  options.set_max_mem(64 << 20);
  RE2 re(re2::StringPiece(rule.data(), rule.size()), options);
  if (!re.ok()) {
    return {};
  }
  RepairedPage repaired(page);
  std::string_view text = repaired.text();
  const int groups = re.NumberOfCapturingGroups() >= 1 ? 2 : 1;
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece found[2];
  std::vector<Match> all;
  size_t pos = 0;
  while (pos <= text.size() &&
         re.Match(whole, pos, text.size(), RE2::UNANCHORED, found, groups)) {
    size_t begin = offsetIn(text, found[0]);
    size_t end = begin + found[0].size();
    // Offsets go back to the page in text order: the group lies inside the
    // match.
    size_t pageBegin = repaired.toPage(begin);
    Match m;
    if (groups == 2 && found[1].data() != nullptr) {
      size_t groupBegin = repaired.toPage(offsetIn(text, found[1]));
      size_t groupEnd =
          repaired.toPage(offsetIn(text, found[1]) + found[1].size());
      m[1] = page.substr(groupBegin, groupEnd - groupBegin);
    }
    m[0] = page.substr(pageBegin, repaired.toPage(end) - pageBegin);
    all.push_back(m);
    // An empty match would be found again at the same place; step past it,
    // by a whole character (a byte where \C left the search inside one).
    size_t step = std::max<size_t>(utf8SequenceLength(text.substr(pos)), 1);
    pos = end > pos ? end : pos + step;
  }
  return all;
}
