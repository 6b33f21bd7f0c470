// Fuzzes regexpData with each of the four rules over arbitrary page bytes.
// The first byte of the input picks the rule; the rest is the page.
//
// Checks, beyond crashes and undefined behaviour:
// - each match's texts are byte ranges of the page: group 1 inside the
//   whole match, where the rule puts it, and the matches in text order
//   without overlap;
// - the matches are those that RE2's own UTF-8 mode finds in the page with
//   every invalid byte read as U+FFFD, mapped back to the page's bytes: the
//   text model in which an invalid byte is a character of its own that no
//   literal of the rules matches.

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "page_worker.h"

namespace {

// How a rule's whole match is built around group 1: `lead`, then `opening`,
// group 1 and `closing`. In bookIDRule the site address (not checked here)
// follows the lead, and a pattern dot stands between group 1 and the
// closing; bookNameRule's lead is a pattern dot.
struct RuleShape {
  const char* name;
  const std::string* rule;
  std::string_view lead;
  std::string_view opening;
  std::string_view closing;
};

[[noreturn]] void fail(const RuleShape& shape, size_t match, const char* what) {
  std::fprintf(stderr, "regexp_data_fuzzer: %s, match %zu: %s\n", shape.name,
               match, what);
  std::abort();
}

// The length of the character that starts `text`, read as this text model
// reads it: a well-formed UTF-8 sequence, else one byte. `valid` tells which.
size_t charLength(std::string_view text, bool* valid) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  *valid = true;
  if (lead < 0x80) {
    return 1;
  }
  size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    lo = lead == 0xE0 ? 0xA0 : 0x80;
    hi = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    lo = lead == 0xF0 ? 0x90 : 0x80;
    hi = lead == 0xF4 ? 0x8F : 0xBF;
  }
  bool wellFormed = length != 0 && length <= text.size();
  for (size_t i = 1; wellFormed && i < length; ++i) {
    wellFormed = byte(i) >= lo && byte(i) <= hi;
    lo = 0x80, hi = 0xBF;
  }
  if (!wellFormed) {
    *valid = false;
    return 1;
  }
  return length;
}

// The rule compiled for RE2's UTF-8 mode, once per run.
std::unique_ptr<RE2> oracleFor(const std::string& rule) {
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(rule, options);
  if (!re->ok()) {
    std::fprintf(stderr, "regexp_data_fuzzer: rule does not compile: %s\n",
                 re->error().c_str());
    std::abort();
  }
  return re;
}

// The matches the rule must give, as byte offsets into the page: RE2 in
// UTF-8 mode over a copy of the page with each invalid byte replaced by
// U+FFFD, its offsets mapped back.
struct Span {
  size_t begin, end, groupBegin, groupEnd;
};

std::vector<Span> expectedSpans(std::string_view page, const RE2& re) {
  std::string valid;
  // pageOffset[i] is the page offset of the character that starts at byte i
  // of `valid` (and of the end, at valid.size()); other entries are unused.
  std::vector<size_t> pageOffset;
  for (size_t at = 0; at < page.size();) {
    bool isValid;
    size_t length = charLength(page.substr(at), &isValid);
    pageOffset.resize(valid.size() + 1, 0);
    pageOffset[valid.size()] = at;
    if (isValid) {
      valid.append(page.substr(at, length));
    } else {
      valid.append("\xEF\xBF\xBD");
    }
    at += length;
  }
  pageOffset.resize(valid.size() + 1, 0);
  pageOffset[valid.size()] = page.size();

  std::vector<Span> spans;
  re2::StringPiece text(valid);
  re2::StringPiece found[2];
  size_t pos = 0;
  while (pos <= valid.size() &&
         re.Match(text, pos, valid.size(), RE2::UNANCHORED, found, 2)) {
    size_t begin = static_cast<size_t>(found[0].data() - valid.data());
    size_t end = begin + found[0].size();
    size_t groupBegin = static_cast<size_t>(found[1].data() - valid.data());
    size_t groupEnd = groupBegin + found[1].size();
    spans.push_back({pageOffset[begin], pageOffset[end], pageOffset[groupBegin],
                     pageOffset[groupEnd]});
    // Every match of the four rules is at least 17 characters long.
    pos = end;
  }
  return spans;
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.substr(text.size() - tail.size()) == tail;
}

// True when `text` is exactly one character other than the line feed: what
// a pattern dot outside "(?s:" consumes.
bool isOneDotChar(std::string_view text) {
  bool valid;
  return !text.empty() && text != "\n" &&
         charLength(text, &valid) == text.size();
}

// Returns what is wrong with one match of the rule, or nullptr.
const char* structureFault(const RuleShape& shape, std::string_view whole,
                           std::string_view group) {
  if (whole.substr(0, shape.lead.size()) != shape.lead) {
    return "the match does not begin with the rule's opening";
  }
  if (!endsWith(whole, shape.closing)) {
    return "the match does not end with the rule's closing";
  }
  std::string_view before =
      whole.substr(0, whole.size() - shape.closing.size());
  if (shape.rule == &bookIDRule) {
    // Site address, "/", the ID, then one character for the dot before
    // "html"; the ID is the digits that the greedy "+" took.
    if (group.empty() ||
        group.find_first_not_of("0123456789") != std::string_view::npos) {
      return "the book ID is not ASCII digits";
    }
    for (size_t dot = 1; dot <= 4 && dot < before.size(); ++dot) {
      std::string_view id = before.substr(0, before.size() - dot);
      if (isOneDotChar(before.substr(before.size() - dot)) &&
          endsWith(id, group) &&
          endsWith(id.substr(0, id.size() - group.size()), shape.opening)) {
        return nullptr;
      }
    }
    return "group 1 is not the ID after the slash";
  }
  if (!endsWith(before, group)) {
    return "group 1 does not end where the closing text begins";
  }
  before.remove_suffix(group.size());
  if (!endsWith(before, shape.opening)) {
    return "group 1 does not begin right after the opening text";
  }
  before.remove_suffix(shape.opening.size());
  // bookNameRule begins with a pattern dot; the others with literal text.
  bool leadOk =
      shape.rule == &bookNameRule ? isOneDotChar(before) : before == shape.lead;
  if (!leadOk) {
    return "the match holds more than the rule's texts and group 1";
  }
  // Lazy: group 1 stops at the first closing text after the opening.
  std::string closed = std::string(group) + std::string(shape.closing);
  if (closed.find(shape.closing) != group.size()) {
    return "group 1 runs past the first closing text";
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  static const RuleShape shapes[] = {
      {"bookIDRule", &bookIDRule,
       R"(class="greatwp-fp04-post-title"><a href=")", "/",
       R"(html" rel="bookmark">)"},
      {"bookNameRule", &bookNameRule, "", R"(html">《)", "</a></h2>"},
      {"CTUrlRule", &CTUrlRule, "", R"(<a class="ordown-button" href=")",
       R"(" target="_blank">城通网盘</a>)"},
      {"psdRule", &psdRule, "", "<strong>提取秘钥： </strong>", "   </br>"},
  };
  static const std::unique_ptr<RE2> oracles[] = {
      oracleFor(bookIDRule), oracleFor(bookNameRule), oracleFor(CTUrlRule),
      oracleFor(psdRule)};
  const RuleShape& shape = shapes[data[0] % 4];
  const RE2& oracle = *oracles[data[0] % 4];
  std::string_view page(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<Match> got = regexpData(page, *shape.rule);

  size_t from = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    size_t at = page.find(got[i][0], from);
    if (at == std::string_view::npos) {
      fail(shape, i,
           "the match is not a byte range of the page after the previous "
           "match");
    }
    from = at + got[i][0].size();
    if (const char* fault = structureFault(shape, got[i][0], got[i][1])) {
      fail(shape, i, fault);
    }
  }

  std::vector<Span> want = expectedSpans(page, oracle);
  if (want.size() != got.size()) {
    std::fprintf(stderr, "regexp_data_fuzzer: %s: %zu matches, want %zu\n",
                 shape.name, got.size(), want.size());
    std::abort();
  }
  for (size_t i = 0; i < want.size(); ++i) {
    const Span& s = want[i];
    if (got[i][0] != page.substr(s.begin, s.end - s.begin) ||
        got[i][1] != page.substr(s.groupBegin, s.groupEnd - s.groupBegin)) {
      fail(shape, i, "the match differs from RE2's in UTF-8 mode");
    }
  }
  return 0;
}
