#include "output/sheet_text.h"

#include "base/ascii.h"
#include "base/utf8.h"
#include "output/markup_text.h"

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
// and reserved ones, and '%' where it opens an escape of its own.
bool isAddressCharacter(char c) {
  return isAlpha(c) || isDigit(c) ||
         std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) !=
             std::string_view::npos;
}

// True when sheetText has nothing to change in `text`: no byte opens a
// character it replaces or escapes, no invalid UTF-8, and no more bytes
// than the cell holds characters (a character takes at least as many
// bytes as UTF-16 units). Most texts are such, and need no decoding.
bool keepsAsItIs(std::string_view text) {
  if (text.size() > SheetCellLimit) {
    return false;
  }
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // '_' may open an escape; 0xEF opens U+FFFE and U+FFFF among others.
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == '_' ||
        byte == 0xEF) {
      return false;
    }
  }
  return isValidUtf8(text);
}

}  // namespace

std::string sheetText(std::string_view text) {
  if (keepsAsItIs(text)) {
    return std::string(text);
  }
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
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      width += 1;
      at += 1;
      continue;
    }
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
  if (!isWebLink(link) || sheetText(link) != link) {
    return false;
  }
  size_t escaped = 0;
  for (size_t at = 0; at < link.size(); ++at) {
    // The writer escapes a '%' that opens no "%XX" as "%25".
    const bool opensEscape = link[at] == '%' && at + 2 < link.size() &&
                             isHex(link[at + 1]) && isHex(link[at + 2]);
    escaped += opensEscape || (link[at] != '%' && isAddressCharacter(link[at]))
                   ? 1
                   : 3;
  }
  return escaped <= SheetHyperlinkLimit;
}
