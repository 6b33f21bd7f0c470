/*
 * Site text passes through one loop, appendMarkupText, which walks it a UTF-8 sequence at a time
 * and appends the sequence itself, a reference or U+FFFD. markupText runs that loop onto a fresh
 * string. appendWayHtml sends address and code through the same escaping, and isWebLink decides
 * whether the address becomes an anchor.
 */
#include "output/markup_text.h"

#include "base/ascii.h"
#include "base/utf8.h"

void appendMarkupText(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t length = utf8SequenceLength(text.substr(at));
    if (length == 0) {
      out += ReplacementCharacter;
      // One byte is skipped, no more, so that what follows is still read: "\xC3(" gives U+FFFD and
      // keeps the "(".
      ++at;
      continue;
    }
    if (length > 1) {
      // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are no XML characters.
      const std::string_view sequence = text.substr(at, length);
      out += sequence == "\xEF\xBF\xBE" || sequence == "\xEF\xBF\xBF"
                 ? ReplacementCharacter
                 : sequence;
      at += length;
      continue;
    }
    const char c = text[at++];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\r':
        // Raw, a parser would make it a line feed.
        out += "&#13;";
        break;
      case '\t':
      case '\n':
        out += c;
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += ReplacementCharacter;
        } else {
          out += c;
        }
    }
  }
}

std::string markupText(std::string_view text) {
  std::string out;
  appendMarkupText(text, out);
  return out;
}

bool isWebLink(std::string_view address) {
  const std::string head = toLower(address.substr(0, 8));
  return head.starts_with("http://") || head == "https://";
}

void appendWayHtml(const BookRecord& rec, std::string_view url,
                   std::string& html) {
  if (isWebLink(url)) {
    // Escaped once: the attribute reads as the address a browser follows.
    const std::string shown = markupText(url);
    html += "<a href=\"" + shown + "\">" + shown + "</a>";
  } else {
    appendMarkupText(url, html);
  }
  if (rec.code) {
    html += " code <kbd>";
    appendMarkupText(*rec.code, html);
    html += "</kbd>";
  }
}
