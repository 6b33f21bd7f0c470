/*
 * Writes bytes as percent escapes and reads them back in a single pass, judging bytes alone and
 * not the characters they form.
 */
#include "base/percent_codec.h"

#include "base/ascii.h"

int percentEscapeValue(std::string_view s) {
  if (s.size() < 3 || s[0] != '%') {
    return -1;
  }
  int high = hexValue(s[1]);
  int low = hexValue(s[2]);
  if (high < 0 || low < 0) {
    return -1;
  }
  // "%4a" gives 4 * 16 + 10 = 74, which is 0x4A.
  return high * 16 + low;
}

void appendPercentEscape(unsigned char byte, std::string* out) {
  static constexpr char digits[] = "0123456789ABCDEF";
  *out += '%';
  *out += digits[byte >> 4];
  *out += digits[byte & 0x0F];
}

std::string percentEncode(std::string_view text, bool (*keep)(unsigned char)) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (keep(byte)) {
      out += c;
    } else {
      appendPercentEscape(byte, &out);
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // The whole rest is handed over, so a '%' with fewer than two bytes after it fails the size
    // check there.
    int byte = percentEscapeValue(text.substr(i));
    if (byte < 0) {
      return std::nullopt;
    }
    out += static_cast<char>(byte);
    // With the loop's own step this passes the escape, so a decoded '%' is not read again.
    i += 2;
  }
  return out;
}

bool isUnreserved(unsigned char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' ||
         c == '~';
}
