#ifndef BOOKLIST_SRC_OUTPUT_HTML_PAGE_H_
#define BOOKLIST_SRC_OUTPUT_HTML_PAGE_H_

// --format html: the catalogue as one page to browse and search, which a
// browser opens from the disk and shows without a request: its style and
// script are in it, and its Content-Security-Policy allows those two alone
// (by their SHA-256), no other script, style, font, image or connection.
//
// The books are the page's data, JSON in a script element that nothing
// runs (each '<', '>', '&', U+2028 and U+2029 escaped, so that no text of
// the site ends the element), one book a line, in the site's order:
//
//   [7,1,3,"2026-12-01",[["三体","https://ct/f/1"],[null,"https://k/2","ab12"]]]
//
// the run that first saw it, 1 when the latest update did, its listing
// page, the day it was first seen, and its ways: the title as a reader
// sees it (null where the way before has the same), the link with its
// references decoded, or the key address and its code. The script draws
// the books that match the filter box, a batch at a time and more as one
// scrolls: the title, the way (a link to follow when it is an http or
// https address, text otherwise), the page and the day, all as text; the
// books of the latest update marked. The filter matches titles as one
// types (case-blind, full-width letters as their ASCII); a count says how
// many match; the order is the site's or the newest first (the first run's,
// descending, then the site's order).
//
// A book is written when its records have come, in writes of about 64
// KiB: memory holds one book, whatever the catalogue's size.
//
//   std::unique_ptr<RecordSink> page = htmlPage(fd, "books.html");

#include <memory>
#include <string>

#include "output/record_sink.h"

// A writer of the page onto `fd`, open for writing while it is in use;
// `name` names it in errors.
std::unique_ptr<RecordSink> htmlPage(int fd, const std::string& name);

#endif  // BOOKLIST_SRC_OUTPUT_HTML_PAGE_H_
