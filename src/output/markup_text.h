#ifndef BOOKLIST_SRC_OUTPUT_MARKUP_TEXT_H_
#define BOOKLIST_SRC_OUTPUT_MARKUP_TEXT_H_

// Text of the site put into markup (an HTML page, an XML feed), where it
// must stay text: never a tag, a reference, the end of an attribute or a
// section, nor a character XML 1.0 forbids.
//
//   std::string out = "<th>";
//   appendMarkupText("<img src=x onerror=alert(1)>", out);
//   // "<th>&lt;img src=x onerror=alert(1)&gt;"
//   isWebLink("javascript:alert(1)");  // false: shown, never followed

#include <string>
#include <string_view>

#include "harvest/book_record.h"

// Appends `text` to `out` so that it reads as `text`, in an element's
// content or in an attribute's value between either quotes, of HTML or
// XML: '&', '<', '>', '"' and '\'' become references; each byte that is no
// UTF-8, and each character XML 1.0 does not allow (the C0 controls but
// tab, line feed and carriage return, U+FFFE, U+FFFF), becomes U+FFFD; a
// carriage return becomes "&#13;", which a parser keeps as it is.
void appendMarkupText(std::string_view text, std::string& out);

// appendMarkupText onto an empty string.
std::string markupText(std::string_view text);

// True for an address a browser may follow from the page: one that begins
// with "http://" or "https://", of either case. Any other ("javascript:",
// "data:", a scheme behind blanks or controls that a browser would drop)
// is shown as text.
bool isWebLink(std::string_view address);

// Appends the HTML of `rec`'s download way: `url` (its link, references
// decoded) as a link to follow when isWebLink, else as text; a key
// record's code after it, "https://books.example/k/1 code <kbd>ab12</kbd>".
void appendWayHtml(const BookRecord& rec, std::string_view url,
                   std::string& html);

#endif  // BOOKLIST_SRC_OUTPUT_MARKUP_TEXT_H_
