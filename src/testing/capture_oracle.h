#ifndef BOOKLIST_SRC_TESTING_CAPTURE_ORACLE_H_
#define BOOKLIST_SRC_TESTING_CAPTURE_ORACLE_H_

// What the extraction searches must find, worked out the plain way for the
// tests and the fuzzer to compare with: RE2's own capture search, match by
// match, over the page with each invalid byte replaced by U+FFFD, and a
// table that takes every offset of that text back to the page. The program
// itself never uses it.
//
//   RE2 re(rule);
//   EXPECT_EQ(offsetsIn(page, regexpData(page, rule)),
//             captureOracle(page, re));

#include <re2/re2.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "harvest/match.h"

// Byte offsets of a match and of its group 1 in the page; the group's are
// npos when it took no part.
struct MatchOffsets {
  size_t begin = std::string_view::npos;
  size_t end = std::string_view::npos;
  size_t groupBegin = std::string_view::npos;
  size_t groupEnd = std::string_view::npos;
  bool operator==(const MatchOffsets&) const = default;
};

// Where the matches lie in `page`, of which they must be views.
inline std::vector<MatchOffsets> offsetsIn(std::string_view page,
                                           const std::vector<Match>& all) {
  std::vector<MatchOffsets> offsets;
  for (const Match& m : all) {
    MatchOffsets o;
    o.begin = static_cast<size_t>(m[0].data() - page.data());
    o.end = o.begin + m[0].size();
    if (m[1].data() != nullptr) {
      o.groupBegin = static_cast<size_t>(m[1].data() - page.data());
      o.groupEnd = o.groupBegin + m[1].size();
    }
    offsets.push_back(o);
  }
  return offsets;
}

// Every match of `re` (compiled for UTF-8) in `page`, in order, each search
// starting where the last match ended, or a character further after an
// empty match found where the search started.
inline std::vector<MatchOffsets> captureOracle(std::string_view page,
                                               const RE2& re) {
  // pageOffset[i]: the page offset of byte i of `text`. A byte inside a
  // U+FFFD that stands for a page byte maps to the end of that byte.
  std::string text;
  std::vector<size_t> pageOffset;
  for (size_t at = 0; at < page.size();) {
    size_t n = utf8SequenceLength(page.substr(at));
    if (n == 0) {
      text += ReplacementCharacter;
      pageOffset.insert(pageOffset.end(), {at, at + 1, at + 1});
      ++at;
      continue;
    }
    text.append(page.substr(at, n));
    for (size_t k = 0; k < n; ++k) {
      pageOffset.push_back(at++);
    }
  }
  pageOffset.push_back(page.size());

  std::vector<MatchOffsets> all;
  const int groups = re.NumberOfCapturingGroups() >= 1 ? 2 : 1;
  re2::StringPiece found[2];
  size_t pos = 0;
  while (pos <= text.size() &&
         re.Match(text, pos, text.size(), RE2::UNANCHORED, found, groups)) {
    size_t begin = static_cast<size_t>(found[0].data() - text.data());
    size_t end = begin + found[0].size();
    MatchOffsets o;
    o.begin = pageOffset[begin];
    o.end = pageOffset[end];
    if (found[1].data() != nullptr) {
      size_t groupBegin = static_cast<size_t>(found[1].data() - text.data());
      o.groupBegin = pageOffset[groupBegin];
      o.groupEnd = pageOffset[groupBegin + found[1].size()];
    }
    all.push_back(o);
    size_t n = utf8SequenceLength(std::string_view(text).substr(pos));
    pos = end > pos ? end : pos + (n == 0 ? 1 : n);
  }
  return all;
}

#endif  // BOOKLIST_SRC_TESTING_CAPTURE_ORACLE_H_
