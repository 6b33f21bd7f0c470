#ifndef BOOKLIST_SRC_BASE_STANDARD_FDS_H_
#define BOOKLIST_SRC_BASE_STANDARD_FDS_H_

// Standard input, output and error that the caller closed (`2>&-`) are
// taken again before anything else is opened: otherwise the next file the
// program opens, the records file or a socket, would become descriptor 1
// or 2 and take in whatever is printed.
//
//   int main(...) {
//     if (!occupyClosedStandardFds()) return 1;
//     ...
//   }

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, in the
// direction that keeps it closed for use: standard input for writing only,
// standard output and error for reading only, so reading or writing them
// still fails as on a closed descriptor (EBADF). False when one could not
// be taken.
bool occupyClosedStandardFds();

#endif  // BOOKLIST_SRC_BASE_STANDARD_FDS_H_
