#ifndef BOOKLIST_SRC_OUTPUT_HTML_PAGE_H_
#define BOOKLIST_SRC_OUTPUT_HTML_PAGE_H_

// --format html: the catalogue as one page to browse and search, which a
// browser opens from the disk and shows without a request: its style and
// script are in it, and its Content-Security-Policy allows those two alone
// (by their SHA-256), no other script, style, font, image or connection.
//
// A book is a <tbody> of a table, a row for each of its records: the
// title as a reader sees it (once where the next record has the same), the
// link with its references decoded, a link to follow when it is an http or
// https address and text otherwise, or the key address and its code; the
// book's first row has its listing page and the day it was first seen.
//
//   <tbody data-r=7 class=n><tr><th>三体<td><a href="https://ct/f/1">
//   https://ct/f/1</a><td>3<td>2026-12-01
//
// data-r is the run that first saw the book, for the order "newest first"
// (that run's, descending, then the site's order); class n marks the
// books the latest update first saw. The script filters the books by
// their titles as one types (case-blind, full-width letters as their
// ASCII), counts those shown and sorts; without it the page still lists
// every book. Every text of the site is escaped (markup_text.h).
//
// Rows are written as records come, in writes of about 64 KiB: memory
// does not grow with the catalogue.
//
//   std::unique_ptr<RecordSink> page = htmlPage(fd, "books.html");

#include <memory>
#include <string>

#include "output/record_sink.h"

// A writer of the page onto `fd`, open for writing while it is in use;
// `name` names it in errors.
std::unique_ptr<RecordSink> htmlPage(int fd, const std::string& name);

#endif  // BOOKLIST_SRC_OUTPUT_HTML_PAGE_H_
