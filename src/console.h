#ifndef BOOKLIST_SRC_CONSOLE_H_
#define BOOKLIST_SRC_CONSOLE_H_

// Console output: prompts and lines go to standard output unbuffered, each
// in one write, so a prompt is on the screen before the program waits.
// A failed console write is ignored.

#include <initializer_list>
#include <string_view>

#include "error.h"

// Writes `prompt` exactly as given: no line end, nothing added.
void writePrompt(std::string_view prompt);

// Writes the operands separated by one space, then "\n".
void printLine(std::initializer_list<std::string_view> operands);

// Writes "<label> <error text>\n".
void printLine(std::string_view label, const Error& err);

// Writes all of `data` to `fd`, continuing after partial writes and
// interrupted calls. On failure returns "write <name>: <reason>" for the
// first write that wrote nothing, and sets `*errnum` (when given) to its
// errno.
Error writeAll(int fd, std::string_view data, std::string_view name,
               int* errnum = nullptr);

#endif  // BOOKLIST_SRC_CONSOLE_H_
