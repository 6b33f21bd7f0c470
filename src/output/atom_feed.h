#ifndef BOOKLIST_SRC_OUTPUT_ATOM_FEED_H_
#define BOOKLIST_SRC_OUTPUT_ATOM_FEED_H_

// --format atom: the new books as an Atom feed (RFC 4287), for a feed
// reader to follow. One entry per book, newest first: that of the run
// that first saw it, descending, then the site's order. Without a day
// (CatalogueHead::since) the feed holds the newest 100 books; with one,
// every book it is handed, those a dump of that day on gives.
//
//   <entry>
//     <id>tag:books.example,2026:book/1234</id>
//     <title>三体 / 三体 II</title>
//     <updated>2026-12-01T06:30:12Z</updated>       when first seen
//     <content type="html">&lt;ul&gt;&lt;li&gt;&lt;a href=…</content>
//   </entry>
//
// A book's id is a tag URI of the site's host (no port) and its ID, with
// a fixed date, so that it never changes; the feed's is the host's
// "catalogue". The feed's updated is the latest update's end, or without
// one the latest first sighting among the books. The content lists the
// book's download ways as HTML: a link to follow for an http or https
// address, text otherwise, a key address with its code; a book of several
// titles names the title of each. Every text of the site is escaped
// (markup_text.h): what the site wrote never ends an element.
//
// Memory holds the books of the feed, 100 without a day, and nothing of
// the others.
//
//   std::unique_ptr<RecordSink> feed = atomFeed(fd, "new.atom");

#include <memory>
#include <string>

#include "output/record_sink.h"

// The books in a feed without a day.
inline constexpr size_t kFeedNewestBooks = 100;

// A writer of the feed onto `fd`, open for writing while it is in use;
// `name` names it in errors.
std::unique_ptr<RecordSink> atomFeed(int fd, const std::string& name);

#endif  // BOOKLIST_SRC_OUTPUT_ATOM_FEED_H_
