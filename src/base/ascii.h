#ifndef BOOKLIST_SRC_BASE_ASCII_H_
#define BOOKLIST_SRC_BASE_ASCII_H_

// ASCII character tests, case folding and trimming for protocol text
// (scheme and host names, header names and values, hex escapes), the same
// whatever the C locale says.

#include <string>
#include <string_view>

inline bool isAlpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

inline bool isHex(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a hex digit, or -1 for any other character.
inline int hexValue(unsigned char c) {
  if (isDigit(c)) {
    return c - '0';
  }
  return isHex(c) ? (c | 0x20) - 'a' + 10 : -1;
}

inline char toLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = toLower(c);
  }
  return out;
}

// `s` without the spaces and tabs at either end.
inline std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (toLower(a[i]) != toLower(b[i])) {
      return false;
    }
  }
  return true;
}

// True when every byte of `s` is below 0x80.
inline bool isAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) {
      return false;
    }
  }
  return true;
}

#endif  // BOOKLIST_SRC_BASE_ASCII_H_
