#include "harvest/html_text.h"

#include <gumbo.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/utf8.h"

namespace {

// Owns a parse and its tree.
struct GumboOutputFree {
  void operator()(GumboOutput* out) const {
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
};
using ParsedHtml = std::unique_ptr<GumboOutput, GumboOutputFree>;

// The most of a piece that is read. Reading time grows with the square of
// the depth of nesting, and memory with the length: a hostile page could
// otherwise spend minutes and gigabytes on one title, where real ones are
// a line of text.
constexpr size_t kMaxBytes = size_t{64} << 10;
constexpr size_t kMaxTags = 1000;

// `html` up to the limits above, cut before the tag that passes them.
std::string_view readable(std::string_view html) {
  html = html.substr(0, kMaxBytes);
  size_t tags = 0;
  for (size_t at = html.find('<'); at != std::string_view::npos;
       at = html.find('<', at + 1)) {
    if (++tags > kMaxTags) {
      return html.substr(0, at);
    }
  }
  return html;
}

// `html` parsed as the content of a <div>; the text must outlive the tree.
ParsedHtml parseFragment(const std::string& html) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  return ParsedHtml(
      gumbo_parse_with_options(&options, html.data(), html.size()));
}

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Appends the text under `node`, depth first. An explicit stack: a hostile
// page may nest elements deeper than the call stack allows.
void appendText(const GumboNode* root, std::string* out) {
  std::vector<const GumboNode*> stack = {root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        *out += node->v.text.text;
        break;
      case GUMBO_NODE_DOCUMENT:
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboVector& children = node->type == GUMBO_NODE_DOCUMENT
                                          ? node->v.document.children
                                          : node->v.element.children;
        if (node->type != GUMBO_NODE_DOCUMENT &&
            (node->v.element.tag == GUMBO_TAG_SCRIPT ||
             node->v.element.tag == GUMBO_TAG_STYLE ||
             node->type == GUMBO_NODE_TEMPLATE)) {
          break;  // never shown
        }
        for (unsigned i = children.length; i > 0; --i) {
          stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
        }
        break;
      }
      case GUMBO_NODE_COMMENT:
        break;
    }
  }
}

// True for a character that the parser reads as U+FFFD where a page
// writes it raw: the C0 controls but white space, DEL, the C1 controls,
// noncharacters. (It drops a raw NUL.)
bool readsAsReplacement(char32_t cp) {
  return (cp < 0x20 && !isAsciiSpace(static_cast<char>(cp))) ||
         (cp >= 0x7F && cp <= 0x9F) || (cp >= 0xFDD0 && cp <= 0xFDEF) ||
         (cp & 0xFFFE) == 0xFFFE;
}

// `text` (well-formed UTF-8) with the characters that references decoded
// to read as the same characters written raw would: a control becomes
// U+FFFD, a CR LF or a lone CR a line feed. So "&#27;[2J" can no more put
// an escape sequence into a record than the byte 1B can.
std::string asWrittenRaw(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t length = utf8SequenceLength(text.substr(at));
    const char32_t cp = utf8Decode(text.substr(at), length);
    if (cp == '\r') {
      out += '\n';
      at += text.substr(at).starts_with("\r\n") ? 2 : 1;
      continue;
    }
    if (cp != 0 && readsAsReplacement(cp)) {
      out += ReplacementCharacter;
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

// True when the parser would give `text` (well-formed UTF-8) back as it is:
// no tag or reference, and no character it drops or reads as U+FFFD.
// Most titles are such text and need no tree.
bool isPlainText(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = utf8SequenceLength(text.substr(at));
    const char32_t cp = utf8Decode(text.substr(at), length);
    const bool plain =
        cp < 0x80 ? (cp >= 0x20 && cp < 0x7F && cp != '<' && cp != '&') ||
                        isAsciiSpace(static_cast<char>(cp))
                  : !readsAsReplacement(cp);
    if (!plain) {
      return false;
    }
    at += length;
  }
  return true;
}

// `text` with each run of ASCII white space one space, none at the ends.
std::string collapseSpaces(std::string_view text) {
  std::string out;
  bool pending = false;
  for (char c : text) {
    if (isAsciiSpace(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) {
      out += ' ';
      pending = false;
    }
    out += c;
  }
  return out;
}

}  // namespace

// True when the parser would give the attribute value `raw` back as it
// is: printable ASCII without a reference, and within the head that is
// read ('<' is left to the parser, as the tags are counted). Most links are
// such values, and the store decodes every link it keeps: they need no
// tree.
bool isPlainAttribute(std::string_view raw) {
  return raw.size() <= kMaxBytes &&
         std::all_of(raw.begin(), raw.end(), [](char c) {
           return c >= 0x20 && c < 0x7F && c != '&' && c != '<';
         });
}

std::string htmlText(std::string_view html) {
  const std::string input = replaceInvalidUtf8(readable(html));
  if (isPlainText(input)) {
    return collapseSpaces(input);
  }
  ParsedHtml parsed = parseFragment(input);
  if (!parsed) {
    return collapseSpaces(asWrittenRaw(input));
  }
  std::string text;
  appendText(parsed->document, &text);
  return collapseSpaces(asWrittenRaw(text));
}

std::string htmlAttributeText(std::string_view raw) {
  if (isPlainAttribute(raw)) {
    return std::string(raw);
  }
  // The value goes back between the quotes of an attribute: a quote of
  // its own is written as the reference that decodes to it.
  std::string html = "<a href=\"";
  for (char c : replaceInvalidUtf8(readable(raw))) {
    html += c == '"' ? std::string("&quot;") : std::string(1, c);
  }
  html += "\"></a>";
  ParsedHtml parsed = parseFragment(html);
  if (parsed) {
    std::vector<const GumboNode*> stack = {parsed->document};
    while (!stack.empty()) {
      const GumboNode* node = stack.back();
      stack.pop_back();
      if (node->type != GUMBO_NODE_ELEMENT &&
          node->type != GUMBO_NODE_DOCUMENT) {
        continue;
      }
      if (node->type == GUMBO_NODE_ELEMENT &&
          node->v.element.tag == GUMBO_TAG_A) {
        const GumboAttribute* href =
            gumbo_get_attribute(&node->v.element.attributes, "href");
        if (href != nullptr) {
          return asWrittenRaw(href->value);
        }
      }
      const GumboVector& children = node->type == GUMBO_NODE_DOCUMENT
                                        ? node->v.document.children
                                        : node->v.element.children;
      for (unsigned i = 0; i < children.length; ++i) {
        stack.push_back(static_cast<const GumboNode*>(children.data[i]));
      }
    }
  }
  return asWrittenRaw(replaceInvalidUtf8(raw));
}

std::string readerTitle(std::string_view title) {
  std::string text = htmlText(title);
  constexpr std::string_view closing = "》";
  if (text.ends_with(closing)) {
    text.resize(text.size() - closing.size());
    while (!text.empty() && text.back() == ' ') {
      text.pop_back();
    }
  }
  return text;
}
