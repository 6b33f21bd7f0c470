#ifndef BOOKLIST_SRC_DIALOGUE_CONSOLE_H_
#define BOOKLIST_SRC_DIALOGUE_CONSOLE_H_

// Console output: prompts and lines go to standard output unbuffered, each
// in one write, so a prompt is on the screen before the program waits.
// A failed console write is ignored.

#include <initializer_list>
#include <string_view>

#include "base/error.h"

// Writes `prompt` exactly as given: no line end, nothing added.
void writePrompt(std::string_view prompt);

// Writes the operands separated by one space, then "\n". On a terminal,
// the line's controls but line feed and tab, and its bytes that are no
// UTF-8, are shown as percent escapes (see terminalLines).
void printLine(std::initializer_list<std::string_view> operands);

// Writes "<label> <error text>\n".
void printLine(std::string_view label, const Error& err);

#endif  // BOOKLIST_SRC_DIALOGUE_CONSOLE_H_
