#ifndef BOOKLIST_SRC_BASE_TERMINAL_DEVICE_H_
#define BOOKLIST_SRC_BASE_TERMINAL_DEVICE_H_

// Whether a file shows on a given terminal, whatever name it was opened
// by: what is written to it would run into a line drawn on that terminal.
//
//   if (showsOnTerminal("/dev/stdout", STDERR_FILENO)) ...  // same pty

// True when `path` names the terminal that descriptor `ttyFd` is open on:
// the same character device by any name (its own, /dev/stdout, /dev/fd/2,
// a link), or /dev/tty while `ttyFd` is the process's controlling
// terminal. False when `ttyFd` is no terminal or `path` cannot be looked
// at.
bool showsOnTerminal(const char* path, int ttyFd);

// The same for what descriptor `fd` is open on.
bool fdShowsOnTerminal(int fd, int ttyFd);

#endif  // BOOKLIST_SRC_BASE_TERMINAL_DEVICE_H_
