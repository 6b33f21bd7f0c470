#include "output/sheet_text.h"

#include "base/ascii.h"
#include "base/utf8.h"

namespace {

// True for a character that XML 1.0 has no place for.
bool xmlForbids(char32_t cp) {
  return (cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0xFFFE ||
         cp == 0xFFFF;
}

// True when `s` begins as "_xHHHH_" does: a spreadsheet reads that as the
// character U+HHHH.
bool opensCharacterEscape(std::string_view s) {
  if (s.size() < 7 || !s.starts_with("_x") || s[6] != '_') {
    return false;
  }
  for (char c : s.substr(2, 4)) {
    if (!isHex(c)) {
      return false;
    }
  }
  return true;
}

bool isWide(char32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
         (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
         (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

// The characters of an address that need no escape: RFC 3986's unreserved
// and reserved ones, and '%'.
bool isAddressCharacter(char c) {
  return isAlpha(c) || isDigit(c) ||
         std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) !=
             std::string_view::npos;
}

}  // namespace

std::string sheetText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t units = 0;  // UTF-16 units of `out`
  for (size_t at = 0; at < text.size();) {
    const size_t length = utf8SequenceLength(text.substr(at));
    std::string_view piece = ReplacementCharacter;
    size_t pieceUnits = 1;
    if (length != 0) {
      const char32_t cp = utf8Decode(text.substr(at), length);
      if (cp == '_' && opensCharacterEscape(text.substr(at))) {
        piece = "_x005F_";  // the "_" itself, escaped
        pieceUnits = piece.size();
      } else if (!xmlForbids(cp)) {
        piece = text.substr(at, length);
        pieceUnits = cp >= 0x10000 ? 2 : 1;
      }
    }
    if (units + pieceUnits > SheetCellLimit) {
      break;
    }
    out.append(piece);
    units += pieceUnits;
    at += length == 0 ? 1 : length;
  }
  return out;
}

size_t sheetTextWidth(std::string_view text) {
  size_t width = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t length = utf8SequenceLength(text.substr(at));
    if (length == 0) {
      width += 1;
      at += 1;
      continue;
    }
    width += isWide(utf8Decode(text.substr(at), length)) ? 2 : 1;
    at += length;
  }
  return width;
}

bool isSheetHyperlink(std::string_view link) {
  const bool web = equalsIgnoreCase(link.substr(0, 7), "http://") ||
                   equalsIgnoreCase(link.substr(0, 8), "https://");
  if (!web || sheetText(link) != link) {
    return false;
  }
  size_t escaped = 0;
  for (char c : link) {
    escaped += isAddressCharacter(c) ? 1 : 3;
  }
  return escaped <= SheetHyperlinkLimit;
}
