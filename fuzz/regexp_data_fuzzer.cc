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

#include "base/utf8.h"
#include "harvest/regexp_data.h"
#include "harvest/site_rules.h"
#include "testing/capture_oracle.h"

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

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.substr(text.size() - tail.size()) == tail;
}

// True when `text` is exactly one character other than the line feed: what
// a pattern dot outside "(?s:" consumes.
bool isOneDotChar(std::string_view text) {
  if (text.size() == 1) {
    return text != "\n";  // ASCII, or an invalid byte
  }
  return !text.empty() && utf8SequenceLength(text) == text.size();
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

  std::vector<MatchOffsets> want = captureOracle(page, oracle);
  if (want.size() != got.size()) {
    std::fprintf(stderr, "regexp_data_fuzzer: %s: %zu matches, want %zu\n",
                 shape.name, got.size(), want.size());
    std::abort();
  }
  std::vector<MatchOffsets> offsets = offsetsIn(page, got);
  for (size_t i = 0; i < want.size(); ++i) {
    if (offsets[i] != want[i]) {
      fail(shape, i, "the match differs from RE2's in UTF-8 mode");
    }
  }
  return 0;
}
