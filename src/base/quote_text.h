#ifndef BOOKLIST_SRC_BASE_QUOTE_TEXT_H_
#define BOOKLIST_SRC_BASE_QUOTE_TEXT_H_

// Quoting for error texts: any text, such as a server's header value or an
// address, shown on one line between double quotes.
//
//   quoteText("a\tb \"c\"");   // "\"a\\tb \\\"c\\\"\""
//   quoteText("《书名》");      // kept: "\"《书名》\""
//   singleQuoted("books.db");  // "'books.db'"

#include <string>
#include <string_view>

// `s` in double quotes with backslash escapes: '"' and '\' escaped,
// \a \b \f \n \r \t \v, other bytes below 0x20 and 0x7f as \x%02x, bytes
// that are not well-formed UTF-8 as \x%02x, the C1 controls U+0080..U+009F
// as \u%04x; other UTF-8 text (CJK included) is kept.
std::string quoteText(std::string_view s);

// `s` between single quotes, as the GNU tools quote a word in a message:
// for a name the user typed, shown as typed.
std::string singleQuoted(std::string_view s);

#endif  // BOOKLIST_SRC_BASE_QUOTE_TEXT_H_
