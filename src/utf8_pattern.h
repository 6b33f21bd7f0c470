#ifndef BOOKLIST_SRC_UTF8_PATTERN_H_
#define BOOKLIST_SRC_UTF8_PATTERN_H_

// Rewrites a pattern written for UTF-8 text into one for RE2's Latin-1
// (byte) mode, so that the search walks the bytes of the text as this text
// model reads them: a byte below 0x80 is one character, a well-formed UTF-8
// sequence (no overlong form, no surrogate, nothing above U+10FFFF) is one
// character, and any other byte is a character of its own. A dot matches
// one such character (not the line feed outside "(?s:"), a literal matches
// exactly the bytes of its UTF-8 encoding, and matches begin and end on
// character boundaries, so the matched texts are exact byte ranges.
//
//   auto [bytePattern, err] = toBytePattern(R"(.html">《(?s:(.*?))</a>)");
//   RE2::Options options;
//   options.set_encoding(RE2::Options::EncodingLatin1);
//   RE2 re(bytePattern, options);

#include <string>
#include <string_view>

#include "error.h"

struct BytePattern {
  std::string text;
  Error err;
};

// Returns the byte-mode form of `rule` (RE2 syntax, UTF-8), or an error
// naming the construct of `rule` and its offset where it has no exact
// byte-mode form: \C, \B, Unicode classes (\pN, \p{Greek}), non-ASCII
// characters in a class, negated classes inside a class ([\D], [[:^alpha:]]),
// non-ASCII literals under (?i), and a dot or negated class that another may
// directly follow, as in ".." or ".{2}", since the two could then share the
// bytes of one character. Runs with a minimum of at most one, such as ".*?"
// and ".+", are fine.
BytePattern toBytePattern(std::string_view rule);

// The length in bytes of the character of this text model that starts at
// `text[at]` (at < size): its well-formed sequence, else 1.
size_t charLengthAt(std::string_view text, size_t at);

// The start of the character that ends right before `at`. Both `at` and
// `from` (at or before it) are character boundaries: the text model reads
// the same characters between them whichever boundary it starts at.
size_t charStartBefore(std::string_view text, size_t from, size_t at);

#endif  // BOOKLIST_SRC_UTF8_PATTERN_H_
