#include "utf8_pattern.h"

#include <cctype>
#include <string>

// Why the byte-mode search gives the text model's matches.
//
// The rewrite turns every dot, negated class, \D, \S and \W (a "wildcard")
// into a group whose alternatives read, in this order, an ASCII byte, one
// well-formed multi-byte sequence, and last any single byte from 0x80 up.
// Every other element (ASCII or multi-byte literal, positive ASCII class)
// begins with a byte below 0x80 or a lead byte, and such a byte always
// begins a character of the model: only continuation bytes 80-BF sit inside
// well-formed sequences.
//
// A wildcard standing on the first byte of a character reads that whole
// character through the well-formed alternatives, which come first. The
// leftmost-first search takes its one-byte alternative on a lead byte that
// begins a well-formed sequence only after the rest of the pattern has failed
// behind the whole character; the rest would then have to begin on the
// continuation byte that follows, which no element but another wildcard can
// do, and no assertion holds between two bytes of 80-FF except \B.
// toBytePattern therefore refuses \B and any wildcard that another wildcard
// may directly follow (".." or "(?:a.|.)*"). In the four page patterns each
// lone dot (those of the site's host name, the one before "html") is
// followed by an ASCII literal.
//
// Runs such as ".*?", ".*" and ".+" are the one allowed exception: they read
// a span and count nothing, so splitting a character inside them changes no
// result. Every place where the rest can begin (an ASCII byte or a lead byte)
// is a character boundary, the search reaches each boundary first along the
// whole-character choices, and a split path only revisits positions already
// tried; so a lazy run stops at the first boundary where the rest matches,
// a greedy one at the last, as in the model. A run with a minimum count of
// two or more could count the halves of a split character, so it is refused.
//
// The same reasoning places the start of a match on a character boundary: a
// match that began on a continuation byte inside a character would begin
// with a wildcard reading that byte alone, and then, since the rest cannot
// begin on a continuation byte, that byte ends the character; the wildcard
// reads the whole character from its first byte just as well, so a match
// starts there, further left. A match ends after a literal, or after a
// wildcard that has read a whole character.

namespace {

// The multi-byte sequences that the text model reads as one character: no
// overlong form, no surrogate (ED A0-BF), nothing above U+10FFFF (F4 90 up).
constexpr std::string_view MultiByteChar =
    R"([\xc2-\xdf][\x80-\xbf]|\xe0[\xa0-\xbf][\x80-\xbf]|)"
    R"([\xe1-\xec\xee\xef][\x80-\xbf]{2}|\xed[\x80-\x9f][\x80-\xbf]|)"
    R"(\xf0[\x90-\xbf][\x80-\xbf]{2}|[\xf1-\xf3][\x80-\xbf]{3}|)"
    R"(\xf4[\x80-\x8f][\x80-\xbf]{2})";

// Any other byte from 0x80 up is a character of its own; tried last.
constexpr std::string_view LoneByte = R"([\x80-\xff])";

// Under (?i) the UTF-8 mode folds k and s together with the Kelvin sign
// U+212A and the long s U+017F, which Latin-1 mode cannot fold to.
constexpr std::string_view KelvinSign = R"(\xe2\x84\xaa)";
constexpr std::string_view LongS = R"(\xc5\xbf)";

// Length of the well-formed UTF-8 sequence at `s[i]`, or 0 if there is none
// (a byte below 0x80 counts as one).
size_t sequenceLength(std::string_view s, size_t i) {
  auto at = [&](size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  auto inRange = [](unsigned b, unsigned lo, unsigned hi) {
    return b >= lo && b <= hi;
  };
  const unsigned b0 = at(0);
  if (b0 < 0x80) {
    return 1;
  }
  unsigned lo = 0x80, hi = 0xbf;  // range of the second byte
  size_t length = 0;
  if (inRange(b0, 0xc2, 0xdf)) {
    length = 2;
  } else if (inRange(b0, 0xe0, 0xef)) {
    length = 3;
    lo = b0 == 0xe0 ? 0xa0 : 0x80;
    hi = b0 == 0xed ? 0x9f : 0xbf;
  } else if (inRange(b0, 0xf0, 0xf4)) {
    length = 4;
    lo = b0 == 0xf0 ? 0x90 : 0x80;
    hi = b0 == 0xf4 ? 0x8f : 0xbf;
  } else {
    return 0;
  }
  if (!inRange(at(1), lo, hi)) {
    return 0;
  }
  for (size_t k = 2; k < length; ++k) {
    if (!inRange(at(k), 0x80, 0xbf)) {
      return 0;
    }
  }
  return length;
}

// Decodes the well-formed sequence of `length` bytes at `s[i]`.
char32_t decode(std::string_view s, size_t i, size_t length) {
  static constexpr unsigned leadMask[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
  char32_t cp = static_cast<unsigned char>(s[i]) & leadMask[length];
  for (size_t k = 1; k < length; ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  }
  return cp;
}

// "\xNN" for the byte `b`.
std::string hexByte(unsigned b) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text = "\\x";
  text += digits[(b >> 4) & 0xf];
  text += digits[b & 0xf];
  return text;
}

// "byte 0xNN", naming a byte that is no character in a message.
std::string byteText(unsigned b) {
  return "byte 0" + hexByte(b).substr(1);
}

// The UTF-8 bytes of `cp` as a group of escapes, so that a repetition
// operator after it applies to the whole character.
std::string byteGroup(char32_t cp) {
  unsigned bytes[4];
  size_t n = 0;
  if (cp < 0x800) {
    bytes[n++] = 0xc0 | (cp >> 6);
  } else if (cp < 0x10000) {
    bytes[n++] = 0xe0 | (cp >> 12);
    bytes[n++] = 0x80 | ((cp >> 6) & 0x3f);
  } else {
    bytes[n++] = 0xf0 | (cp >> 18);
    bytes[n++] = 0x80 | ((cp >> 12) & 0x3f);
    bytes[n++] = 0x80 | ((cp >> 6) & 0x3f);
  }
  bytes[n++] = 0x80 | (cp & 0x3f);
  std::string text = "(?:";
  for (size_t k = 0; k < n; ++k) {
    text += hexByte(bytes[k]);
  }
  text += ")";
  return text;
}

// One character of the model that the negated ASCII class body `ascii`
// does not list: an ASCII byte outside it, else any multi-byte character or
// lone byte. The class keeps the case folding in force; the byte ranges are
// shielded from it, since Latin-1 folding would widen them (C2-DF to E2-FE).
std::string anyCharExcept(std::string_view ascii, bool foldCase) {
  std::string text = R"((?:[^\x80-\xff)";
  text += ascii;
  text += "]|";
  text += foldCase ? "(?-i:" : "";
  text += MultiByteChar;
  text += "|";
  text += LoneByte;
  text += foldCase ? "))" : ")";
  return text;
}

// `text` (a literal or class) widened by the non-Latin-1 characters that
// UTF-8 mode folds into it under (?i).
std::string withFoldPartners(std::string_view text, bool kelvin, bool longS) {
  if (!kelvin && !longS) {
    return std::string(text);
  }
  std::string out = "(?:";
  out += text;
  out += "|(?-i:";
  out += kelvin ? KelvinSign : "";
  out += kelvin && longS ? "|" : "";
  out += longS ? LongS : "";
  out += "))";
  return out;
}

// Reads a repetition operator at `rule[p]`: "*", "+", "?", "{n}", "{n,}" or
// "{n,m}" (max -1: unbounded). Leaves `p` alone when there is none; a "{"
// that does not open a count is a literal.
bool readRepetition(std::string_view rule, size_t& p, int& min, int& max) {
  if (p >= rule.size()) {
    return false;
  }
  switch (rule[p]) {
    case '*':
      min = 0;
      max = -1;
      ++p;
      return true;
    case '+':
      min = 1;
      max = -1;
      ++p;
      return true;
    case '?':
      min = 0;
      max = 1;
      ++p;
      return true;
    case '{':
      break;
    default:
      return false;
  }
  size_t q = p + 1;
  auto number = [&](int& n) {
    size_t from = q;
    n = 0;
    while (q < rule.size() && rule[q] >= '0' && rule[q] <= '9') {
      // Saturates; RE2 itself refuses counts above 1000.
      n = n > 100000 ? n : n * 10 + (rule[q] - '0');
      ++q;
    }
    return q > from;
  };
  if (!number(min)) {
    return false;
  }
  max = min;
  if (q < rule.size() && rule[q] == ',') {
    ++q;
    if (!number(max)) {
      max = -1;
    }
  }
  if (q >= rule.size() || rule[q] != '}') {
    return false;
  }
  p = q + 1;
  return true;
}

// What the exactness check needs to know about a piece of the pattern. A
// wildcard is an element whose rewrite can read a lone byte (see above).
struct Shape {
  bool nullable = true;
  bool beginsWithWildcard = false;  // may begin with a wildcard
  bool endsWithWildcard = false;    // may end with a wildcard
  bool singleWildcard = false;      // is one wildcard, maybe in parentheses
  size_t beginAt = 0;               // rule offset of such a first wildcard
  size_t endAt = 0;                 // rule offset of such a last wildcard
};

Shape literalShape() {
  Shape s;
  s.nullable = false;
  return s;
}

Shape wildcardShape(size_t at) {
  Shape s;
  s.nullable = false;
  s.beginsWithWildcard = s.endsWithWildcard = s.singleWildcard = true;
  s.beginAt = s.endAt = at;
  return s;
}

Shape either(const Shape& a, const Shape& b) {
  Shape s;
  s.nullable = a.nullable || b.nullable;
  s.beginsWithWildcard = a.beginsWithWildcard || b.beginsWithWildcard;
  s.beginAt = a.beginsWithWildcard ? a.beginAt : b.beginAt;
  s.endsWithWildcard = a.endsWithWildcard || b.endsWithWildcard;
  s.endAt = a.endsWithWildcard ? a.endAt : b.endAt;
  return s;
}

struct Flags {
  bool foldCase = false;  // (?i)
  bool dotAll = false;    // (?s)
};

// A recursive-descent pass over RE2 syntax that writes the rewritten pattern
// as it reads and works out each piece's Shape for the exactness check.
class Translator {
 public:
  explicit Translator(std::string_view rule) : rule_(rule) {}

  BytePattern run() {
    Shape shape;
    if (alternation(Flags(), shape) && pos_ < rule_.size()) {
      fail(pos_, ")", "no group to close");
    }
    if (!err_.ok()) {
      return {std::string(), err_};
    }
    return {std::move(out_), Error()};
  }

 private:
  bool fail(size_t at, std::string_view construct, std::string_view why) {
    std::string text(construct);
    text += " at offset " + std::to_string(at) + ": ";
    text += why;
    err_ = Error(std::move(text));
    return false;
  }

  // A wildcard at `laterAt` may read the rest of a character that the one at
  // `earlierAt` split.
  bool failFollow(size_t earlierAt, size_t laterAt) {
    std::string why = "a dot or negated class that can follow ";
    why += laterAt == earlierAt
               ? std::string("itself")
               : "the one at offset " + std::to_string(earlierAt);
    why += " has no exact byte-mode form";
    return fail(laterAt, rule_.substr(laterAt, 1), why);
  }

  // `a` followed by `b`, into `a`.
  bool followedBy(Shape& a, const Shape& b) {
    if (a.endsWithWildcard && b.beginsWithWildcard) {
      return failFollow(a.endAt, b.beginAt);
    }
    Shape s;
    s.nullable = a.nullable && b.nullable;
    s.beginsWithWildcard =
        a.beginsWithWildcard || (a.nullable && b.beginsWithWildcard);
    s.beginAt = a.beginsWithWildcard ? a.beginAt : b.beginAt;
    s.endsWithWildcard =
        b.endsWithWildcard || (b.nullable && a.endsWithWildcard);
    s.endAt = b.endsWithWildcard ? b.endAt : a.endAt;
    a = s;
    return true;
  }

  bool alternation(Flags flags, Shape& shape) {
    for (bool first = true;; first = false) {
      Shape branch;
      if (!concatenation(flags, branch)) {
        return false;
      }
      shape = first ? branch : either(shape, branch);
      if (pos_ >= rule_.size() || rule_[pos_] != '|') {
        return true;
      }
      out_ += '|';
      ++pos_;
    }
  }

  // Flags set by "(?s)" and the like hold to the end of the enclosing group,
  // across "|".
  bool concatenation(Flags& flags, Shape& shape) {
    shape = Shape();
    bool first = true;
    while (pos_ < rule_.size() && rule_[pos_] != '|' && rule_[pos_] != ')') {
      Shape item;
      bool isAtom = true;  // false for a flag group or an empty \Q\E
      if (!atom(flags, item, isAtom)) {
        return false;
      }
      if (!isAtom) {
        continue;
      }
      if (!repetition(item)) {
        return false;
      }
      if (first) {
        shape = item;
        first = false;
      } else if (!followedBy(shape, item)) {
        return false;
      }
    }
    return true;
  }

  bool repetition(Shape& shape) {
    size_t at = pos_;
    int min = 0, max = 0;
    if (!readRepetition(rule_, pos_, min, max)) {
      return true;
    }
    if (pos_ < rule_.size() && rule_[pos_] == '?') {
      ++pos_;  // lazy
    }
    out_.append(rule_.substr(at, pos_ - at));
    size_t next = pos_;
    int ignored1 = 0, ignored2 = 0;
    if (readRepetition(rule_, next, ignored1, ignored2)) {
      return fail(at, rule_.substr(at, next - at), "bad repetition operator");
    }
    // Each repetition is followed by the next one; a run of one wildcard is
    // exact when at least two repetitions are never required (see above).
    bool loops = max > 1 || max < 0;
    bool run = shape.singleWildcard && min <= 1;
    if (loops && shape.endsWithWildcard && shape.beginsWithWildcard && !run) {
      return failFollow(shape.endAt, shape.beginAt);
    }
    shape.nullable = shape.nullable || min == 0;
    shape.singleWildcard = false;
    return true;
  }

  bool atom(Flags& flags, Shape& shape, bool& isAtom) {
    const size_t at = pos_;
    const unsigned char c = rule_[at];
    switch (c) {
      case '(':
        return group(flags, shape, isAtom);
      case '[':
        return charClass(flags, shape);
      case '\\':
        return escape(flags, shape, isAtom);
      case '.':
        ++pos_;
        out_ += anyCharExcept(flags.dotAll ? "" : R"(\n)", flags.foldCase);
        shape = wildcardShape(at);
        return true;
      case '^':
      case '$':
        ++pos_;
        out_ += static_cast<char>(c);
        shape = Shape();
        return true;
      case '*':
      case '+':
      case '?':
      case '{': {
        size_t p = at;
        int min = 0, max = 0;
        if (readRepetition(rule_, p, min, max)) {
          return fail(at, rule_.substr(at, p - at),
                      "missing argument to repetition operator");
        }
        break;  // a "{" that opens no count is a literal
      }
      default:
        break;
    }
    shape = literalShape();
    if (c < 0x80) {
      ++pos_;
      return literal(at, rule_.substr(at, 1), c, flags);
    }
    size_t length = sequenceLength(rule_, at);
    if (length == 0) {
      return fail(at, byteText(c), "invalid UTF-8");
    }
    pos_ += length;
    return literal(at, rule_.substr(at, length), decode(rule_, at, length),
                   flags);
  }

  // Emits the character `cp`, written `text` in the rule.
  bool literal(size_t at, std::string_view text, char32_t cp,
               const Flags& flags) {
    if (cp < 0x80) {
      char lower = static_cast<char>(cp | 0x20);
      bool fold = flags.foldCase && (lower == 'k' || lower == 's');
      out_ +=
          withFoldPartners(text, fold && lower == 'k', fold && lower == 's');
      return true;
    }
    if (cp >= 0xd800 && cp <= 0xdfff) {
      return fail(at, text, "a surrogate has no UTF-8 form");
    }
    if (cp > 0x10ffff) {
      return fail(at, text, "beyond U+10FFFF");
    }
    if (flags.foldCase) {
      return fail(at, text,
                  "non-ASCII characters under (?i) are not supported");
    }
    out_ += byteGroup(cp);
    return true;
  }

  // "(" starts a capture, "(?P<name>" or "(?<name>" a named one, "(?flags:"
  // a group with changed flags, and "(?flags)" changes `flags` itself.
  bool group(Flags& flags, Shape& shape, bool& isAtom) {
    const size_t at = pos_;
    Flags inner = flags;
    std::string_view rest = rule_.substr(at);
    auto isNameChar = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
             (c >= '0' && c <= '9') || c == '_';
    };
    // RE2 refuses deeper nesting; the limit also bounds this recursion.
    if (depth_ >= 1000) {
      return fail(at, "(", "groups nested too deeply");
    }
    size_t p = at + 1;
    if (!rest.starts_with("(?")) {
      // plain capture
    } else if ((rest.starts_with("(?P<") && rest.size() > 4 &&
                isNameChar(rest[4])) ||
               (rest.starts_with("(?<") && rest.size() > 3 &&
                isNameChar(rest[3]))) {
      size_t close = rule_.find('>', at);
      if (close == std::string_view::npos) {
        return fail(at, rest.substr(0, 3), "missing >");
      }
      p = close + 1;
    } else {
      p = at + 2;
      bool negated = false, flagAfterMinus = false;
      for (; p < rule_.size() && rule_[p] != ':' && rule_[p] != ')'; ++p) {
        char f = rule_[p];
        if (f == '-' && !negated) {
          negated = true;
          continue;
        }
        if (f == 'i') {
          inner.foldCase = !negated;
        } else if (f == 's') {
          inner.dotAll = !negated;
        } else if (f != 'm' && f != 'U') {
          return fail(at, rule_.substr(at, p + 1 - at),
                      "unsupported group or flag");
        }
        flagAfterMinus = negated;
      }
      if (p >= rule_.size()) {
        return fail(at, "(", "missing )");
      }
      if (negated && !flagAfterMinus) {
        return fail(at, rule_.substr(at, p + 1 - at), "no flag after -");
      }
      if (rule_[p] == ')') {
        out_.append(rule_.substr(at, p + 1 - at));
        pos_ = p + 1;
        flags = inner;
        isAtom = false;
        return true;
      }
      ++p;  // ':'
    }
    out_.append(rule_.substr(at, p - at));
    pos_ = p;
    ++depth_;
    bool ok = alternation(inner, shape);
    --depth_;
    if (!ok) {
      return false;
    }
    if (pos_ >= rule_.size()) {
      return fail(at, "(", "missing )");
    }
    out_ += ')';
    ++pos_;
    return true;
  }

  // Reads at `p` an escape that stands for one character into `cp` and moves
  // `p` past it: \a \f \t \n \r \v, \x.., \x{...}, octal, or punctuation.
  bool escapedChar(size_t& p, char32_t& cp) {
    const size_t at = p;
    if (p + 1 >= rule_.size()) {
      return fail(at, "\\", "trailing backslash");
    }
    const unsigned char c = rule_[p + 1];
    p += 2;
    auto hexValue = [](char h) {
      if (h >= '0' && h <= '9')
        return h - '0';
      if (h >= 'a' && h <= 'f')
        return h - 'a' + 10;
      if (h >= 'A' && h <= 'F')
        return h - 'A' + 10;
      return -1;
    };
    switch (c) {
      case 'a':
        cp = '\a';
        return true;
      case 'f':
        cp = '\f';
        return true;
      case 't':
        cp = '\t';
        return true;
      case 'n':
        cp = '\n';
        return true;
      case 'r':
        cp = '\r';
        return true;
      case 'v':
        cp = '\v';
        return true;
      case 'x': {
        cp = 0;
        if (p < rule_.size() && rule_[p] == '{') {
          size_t close = rule_.find('}', p);
          if (close == std::string_view::npos || close == p + 1) {
            return fail(at, rule_.substr(at, p + 1 - at), "bad \\x{...}");
          }
          for (size_t k = p + 1; k < close; ++k) {
            int v = hexValue(rule_[k]);
            if (v < 0 || cp > 0x10ffff) {
              return fail(at, rule_.substr(at, close + 1 - at), "bad \\x{...}");
            }
            cp = cp * 16 + v;
          }
          p = close + 1;
          return true;
        }
        for (int k = 0; k < 2; ++k, ++p) {
          int v = p < rule_.size() ? hexValue(rule_[p]) : -1;
          if (v < 0) {
            return fail(at, rule_.substr(at, p - at), "bad \\x escape");
          }
          cp = cp * 16 + v;
        }
        return true;
      }
      default:
        break;
    }
    if (c >= '0' && c <= '7') {
      // \1 to \7 alone would be backreferences; \0 needs no more digits.
      auto octal = [&](size_t k) {
        return k < rule_.size() && rule_[k] >= '0' && rule_[k] <= '7';
      };
      if (c != '0' && !octal(p)) {
        return fail(at, rule_.substr(at, 2),
                    "backreferences are not supported");
      }
      cp = c - '0';
      for (int k = 0; k < 2 && octal(p); ++k, ++p) {
        cp = cp * 8 + (rule_[p] - '0');
      }
      return true;
    }
    if (c < 0x80 && !std::isalnum(c)) {
      cp = c;
      return true;
    }
    if (c >= 0x80) {
      return fail(at, "\\", "escape of a non-ASCII character");
    }
    return fail(at, rule_.substr(at, 2), "unknown escape");
  }

  // The text of "\pN", "\p{Greek}" and the like at `at`, for messages.
  std::string_view unicodeClassText(size_t at) {
    size_t end = at + 3;
    if (end <= rule_.size() && rule_[at + 2] == '{') {
      size_t close = rule_.find('}', at);
      end = close == std::string_view::npos ? rule_.size() : close + 1;
    }
    return rule_.substr(at, end - at);
  }

  bool escape(Flags& flags, Shape& shape, bool& isAtom) {
    const size_t at = pos_;
    const char c = at + 1 < rule_.size() ? rule_[at + 1] : '\0';
    std::string_view text = rule_.substr(at, 2);
    shape = literalShape();
    switch (c) {
      case 'Q':
        return quoted(flags, isAtom);
      case 'd':
      case 's':
        pos_ += 2;
        out_ += text;
        return true;
      case 'w':
        pos_ += 2;
        out_ += withFoldPartners(text, flags.foldCase, flags.foldCase);
        return true;
      case 'D':
      case 'S':
      case 'W':
        if (c == 'W' && flags.foldCase) {
          return fail(at, text,
                      "under (?i) it leaves out the Kelvin sign and long s");
        }
        pos_ += 2;
        out_ += anyCharExcept(c == 'D'   ? R"(\d)"
                              : c == 'S' ? R"(\s)"
                                         : R"(\w)",
                              flags.foldCase);
        shape = wildcardShape(at);
        return true;
      case 'A':
      case 'z':
      case 'b':
        pos_ += 2;
        out_ += text;
        shape = Shape();
        return true;
      case 'B':
        return fail(at, text, "it would hold inside a multi-byte character");
      case 'C':
        return fail(at, text, "it matches a single byte");
      case 'p':
      case 'P':
        return fail(at, unicodeClassText(at),
                    "Unicode classes are not supported");
      default:
        break;
    }
    size_t p = at;
    char32_t cp = 0;
    if (!escapedChar(p, cp)) {
      return false;
    }
    pos_ = p;
    return literal(at, rule_.substr(at, p - at), cp, flags);
  }

  // "\Q...\E": every character up to "\E" (or the end) is a literal.
  bool quoted(const Flags& flags, bool& isAtom) {
    size_t p = pos_ + 2;
    isAtom = false;
    while (p < rule_.size() && rule_.substr(p, 2) != R"(\E)") {
      const unsigned char c = rule_[p];
      size_t length = sequenceLength(rule_, p);
      if (length == 0) {
        return fail(p, byteText(c), "invalid UTF-8");
      }
      std::string hex = hexByte(c);
      std::string_view text = std::isalnum(c) || c >= 0x80
                                  ? rule_.substr(p, length)
                                  : std::string_view(hex);
      if (!literal(p, text, decode(rule_, p, length), flags)) {
        return false;
      }
      p += length;
      isAtom = true;  // a repetition operator applies to the last character
    }
    pos_ = p < rule_.size() ? p + 2 : p;
    return true;
  }

  // Letters k and s (either case) that a class item covers.
  struct Covers {
    bool k = false;
    bool s = false;
  };

  // Reads a bracketed class. Only ASCII items are accepted; a negated class
  // reads any non-ASCII character as well, so it becomes a wildcard.
  bool charClass(const Flags& flags, Shape& shape) {
    const size_t at = pos_;
    size_t p = at + 1;
    const bool negated = p < rule_.size() && rule_[p] == '^';
    if (negated) {
      ++p;
    }
    const size_t bodyAt = p;
    Covers covers;
    for (bool first = true;; first = false) {
      if (p >= rule_.size()) {
        return fail(at, "[", "missing ]");
      }
      if (rule_[p] == ']' && !first) {
        break;
      }
      if (rule_.substr(p, 2) == "[:") {
        size_t close = rule_.find(":]", p + 2);
        if (close != std::string_view::npos) {
          std::string_view text = rule_.substr(p, close + 2 - p);
          if (!posixClass(p, text, covers)) {
            return false;
          }
          p = close + 2;
          continue;
        }
      }
      char32_t lo = 0, hi = 0;
      size_t itemAt = p;
      bool perl = false;
      if (!classChar(p, lo, covers, perl)) {
        return false;
      }
      if (perl) {
        continue;
      }
      hi = lo;
      if (p + 1 < rule_.size() && rule_[p] == '-' && rule_[p + 1] != ']') {
        ++p;
        if (!classChar(p, hi, covers, perl)) {
          return false;
        }
        if (perl) {
          return fail(itemAt, rule_.substr(itemAt, p - itemAt),
                      "bad character class range");
        }
      }
      if (lo >= 0x80 || hi >= 0x80) {
        return fail(itemAt, rule_.substr(itemAt, p - itemAt),
                    "non-ASCII characters in a class are not supported");
      }
      auto holds = [&](char32_t c) { return lo <= c && c <= hi; };
      covers.k = covers.k || holds('k') || holds('K');
      covers.s = covers.s || holds('s') || holds('S');
    }
    const size_t close = p;
    pos_ = close + 1;
    std::string_view text = rule_.substr(at, pos_ - at);
    const bool fold = flags.foldCase;
    if (!negated) {
      out_ += withFoldPartners(text, fold && covers.k, fold && covers.s);
      shape = literalShape();
      return true;
    }
    if (fold && (covers.k || covers.s)) {
      return fail(at, text,
                  "under (?i) it leaves out the Kelvin sign or long s");
    }
    // The body goes after our own range, where a leading "]" would close it.
    std::string_view bodyText = rule_.substr(bodyAt, close - bodyAt);
    std::string body = bodyText.starts_with(']') ? "\\" : "";
    body += bodyText;
    out_ += anyCharExcept(body, fold);
    shape = wildcardShape(at);
    return true;
  }

  // "[:name:]" at `at`: RE2's ASCII classes; a negated one would take in
  // every non-ASCII character.
  bool posixClass(size_t at, std::string_view text, Covers& covers) {
    static constexpr std::string_view withLetters[] = {
        "[:alnum:]", "[:alpha:]", "[:ascii:]", "[:graph:]",
        "[:lower:]", "[:print:]", "[:upper:]", "[:word:]"};
    static constexpr std::string_view withoutLetters[] = {
        "[:blank:]", "[:cntrl:]", "[:digit:]",
        "[:punct:]", "[:space:]", "[:xdigit:]"};
    for (std::string_view name : withLetters) {
      if (text == name) {
        covers.k = covers.s = true;
        return true;
      }
    }
    for (std::string_view name : withoutLetters) {
      if (text == name) {
        return true;
      }
    }
    if (text.starts_with("[:^")) {
      return fail(at, text, "negated classes inside a class are not supported");
    }
    return fail(at, text, "unknown character class");
  }

  // Reads one class character at `p` into `cp`, or a Perl class (\d \s \w),
  // which sets `perl` and adds to `covers`.
  bool classChar(size_t& p, char32_t& cp, Covers& covers, bool& perl) {
    const size_t at = p;
    const unsigned char c = rule_[p];
    perl = false;
    if (c == '\\' && p + 1 < rule_.size()) {
      const char e = rule_[p + 1];
      std::string_view text = rule_.substr(at, 2);
      if (e == 'd' || e == 's' || e == 'w') {
        perl = true;
        covers.k = covers.k || e == 'w';
        covers.s = covers.s || e == 'w';
        p += 2;
        return true;
      }
      if (e == 'D' || e == 'S' || e == 'W') {
        return fail(at, text,
                    "negated classes inside a class are not supported");
      }
      if (e == 'p' || e == 'P') {
        return fail(at, unicodeClassText(at),
                    "Unicode classes are not supported");
      }
      return escapedChar(p, cp);
    }
    if (c < 0x80) {
      cp = c;
      ++p;
      return true;
    }
    size_t length = sequenceLength(rule_, p);
    if (length == 0) {
      return fail(at, byteText(c), "invalid UTF-8");
    }
    cp = decode(rule_, p, length);
    p += length;
    return true;
  }

  std::string_view rule_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::string out_;
  Error err_;
};

}  // namespace

BytePattern toBytePattern(std::string_view rule) {
  return Translator(rule).run();
}

size_t charLengthAt(std::string_view text, size_t at) {
  size_t length = sequenceLength(text, at);
  return length == 0 ? 1 : length;
}

size_t charStartBefore(std::string_view text, size_t from, size_t at) {
  // A well-formed sequence ends right before `at` at most once: its first
  // byte is no continuation byte, so no longer one can end there too.
  for (size_t length = 2; length <= 4 && length <= at - from; ++length) {
    if (sequenceLength(text, at - length) == length) {
      return at - length;
    }
  }
  return at - 1;
}
