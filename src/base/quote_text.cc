/*
 * Builds a double-quoted, one-line form of any text by walking it one UTF-8 sequence at a time.
 * Malformed bytes become hex escapes, ASCII goes through the named escapes first, and C1 controls
 * are written by code point. The rest is copied unchanged.
 */
#include "base/quote_text.h"

#include <cstdio>

#include "base/utf8.h"

namespace {

// The two-character escape of an ASCII byte, or null when it has none.
const char* namedEscape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
  }
  return nullptr;
}

// Appends `prefix` and `value` in `width` lower-case hex digits: "\\x1b".
void appendHexEscape(const char* prefix, unsigned value, int width,
                     std::string* out) {
  // Eight hex digits hold any 32-bit value, so the buffer has room to spare at the widths of 2 and
  // 4 used here.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%0*x", width, value);
  *out += prefix;
  *out += digits;
}

void appendAscii(unsigned char c, std::string* out) {
  // Named escapes come first, or a line feed would come out as \x0a instead of \n.
  if (const char* escape = namedEscape(c)) {
    *out += escape;
  } else if (c < 0x20 || c == 0x7f) {
    appendHexEscape("\\x", c, 2, out);
  } else {
    *out += static_cast<char>(c);
  }
}

}  // namespace

std::string quoteText(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    size_t len = utf8SequenceLength(s.substr(i));
    // Just one byte is consumed, so the next is judged afresh: 0xE4 followed by 'b' gives \xe4 and
    // then a plain b.
    if (len == 0) {
      appendHexEscape("\\x", c, 2, &out);  // a byte that is not UTF-8
      ++i;
      continue;
    }
    char32_t cp = utf8Decode(s.substr(i), len);
    if (cp < 0x80) {
      appendAscii(c, &out);
    } else if (cp <= 0x9f) {
      appendHexEscape("\\u", static_cast<unsigned>(cp), 4, &out);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string singleQuoted(std::string_view s) {
  return "'" + std::string(s) + "'";
}
