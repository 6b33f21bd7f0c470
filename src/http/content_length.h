#ifndef BOOKLIST_SRC_HTTP_CONTENT_LENGTH_H_
#define BOOKLIST_SRC_HTTP_CONTENT_LENGTH_H_

// The Content-Length fields of one response head, read strictly: a length
// that cannot be read, or two that disagree, leave the body's end unknown.
//
//   std::optional<uint64_t> length;  // per head, empty before its first
//   readContentLength("5, 5", &length);  // Ok, length 5
//   readContentLength("5", &length);     // Ok: the same again
//   readContentLength("6", &length);     // Different
//   readContentLength("-5", &length);    // Unreadable

#include <cstdint>
#include <optional>
#include <string_view>

enum class ContentLengthFault { None, Unreadable, Different };

// Reads `value`, the value of one Content-Length field, into `*length`, the
// length that the head's earlier such fields declared. A value is one or
// more lengths separated by commas, each decimal digits alone between
// optional blanks, at most 2^63 - 1. Unreadable: an empty length, a sign, a
// blank inside, any other character, or more than that; Different: a length
// other than one before it, in this field or an earlier one. On a fault
// `*length` is left as it was.
ContentLengthFault readContentLength(std::string_view value,
                                     std::optional<uint64_t>* length);

#endif  // BOOKLIST_SRC_HTTP_CONTENT_LENGTH_H_
