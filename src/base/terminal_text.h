#ifndef BOOKLIST_SRC_BASE_TERMINAL_TEXT_H_
#define BOOKLIST_SRC_BASE_TERMINAL_TEXT_H_

// Text on its way to a terminal, made harmless: a server's bytes quoted in
// a message (a Location value, a name in a certificate) could otherwise
// move the cursor, clear the screen or retitle the window.
//
//   terminalText("/\x1b]0;hi\x07");  // "/%1B]0;hi%07"
//   terminalText("《书名》");          // kept as it is
//   terminalLines("上\n下\x1b[2J");    // "上\n下%1B[2J"

#include <string>
#include <string_view>

// `text` with every C0 control (0x00..0x1F), DEL and byte that is not part
// of well-formed UTF-8 written as a percent escape ("%1B"), as addresses
// write such bytes, and every C1 control (U+0080..U+009F) as the escapes
// of its two bytes ("%C2%9B"). Other text, CJK included, is kept; so is
// '%' itself, so an address already escaped reads the same.
std::string terminalText(std::string_view text);

// terminalText for text that is shown as lines of its own (a title that
// runs over two lines on its page): line feeds and tabs are kept, since
// a terminal only moves on for them.
std::string terminalLines(std::string_view text);

#endif  // BOOKLIST_SRC_BASE_TERMINAL_TEXT_H_
