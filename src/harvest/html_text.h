#ifndef BOOKLIST_SRC_HARVEST_HTML_TEXT_H_
#define BOOKLIST_SRC_HARVEST_HTML_TEXT_H_

// Pieces of a page's HTML as a reader sees them, for the formats that
// carry clean text: character references decoded (every HTML5 named and
// numeric one, as a browser decodes them), tags dropped.
//
//   htmlText("<b>Tom &amp; Jerry</b>\n 第二版");  // "Tom & Jerry 第二版"
//   htmlAttributeText("a.php?x=1&amp;y=2");       // "a.php?x=1&y=2"
//   readerTitle(" 三体 &lt;II&gt; 》 ");           // "三体 <II>"

#include <string>
#include <string_view>

// A character a reference decodes to reads as the same character written
// raw: a control ("&#27;") as U+FFFD, a carriage return as a line feed.
//
// Each function reads at most the first 64 KiB and 1,000 tags of its
// piece: where a hostile page nests tags ever deeper, reading slows with
// the square of the depth.

// The text of `html`, a piece of an element's content: tags dropped
// (what script and style elements hold too), references decoded, each run
// of ASCII white space made one space, none at either end. Bytes that are
// not UTF-8 read as U+FFFD.
std::string htmlText(std::string_view html);

// `raw`, the value of an attribute as it stands between its quotes, with
// its references decoded as a browser decodes an attribute's.
std::string htmlAttributeText(std::string_view raw);

// A title anchor's text as a reader sees it: htmlText, without the
// closing 》 that ends it on the page and the blanks around that.
std::string readerTitle(std::string_view title);

#endif  // BOOKLIST_SRC_HARVEST_HTML_TEXT_H_
