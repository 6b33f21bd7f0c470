/*
 * Splits a field value at its commas and accepts a piece only if it is a plain number equal to the
 * length seen before it, counting the one carried over from earlier fields. The caller's length is
 * written only after the last piece has passed.
 */
#include "http/content_length.h"

#include <charconv>
#include <limits>

#include "base/ascii.h"

namespace {

// A length as libcurl keeps it, a signed 64-bit count, reaches 2^63 - 1.
constexpr uint64_t MaxLength =
    static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// The length that `text` (blanks trimmed) states, or none.
std::optional<uint64_t> lengthIn(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  for (char c : text) {
    if (!isDigit(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
  }
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars reports overflow past 64 bits; MaxLength also stops what fits only unsigned, such
  // as 9223372036854775808.
  if (ec != std::errc() || end != text.data() + text.size() || n > MaxLength) {
    return std::nullopt;
  }
  return n;
}

}  // namespace

ContentLengthFault readContentLength(std::string_view value,
                                     std::optional<uint64_t>* length) {
  std::optional<uint64_t> seen = *length;
  while (true) {
    size_t comma = value.find(',');
    std::optional<uint64_t> n = lengthIn(trimBlanks(value.substr(0, comma)));
    if (!n) {
      return ContentLengthFault::Unreadable;
    }
    if (seen && *seen != *n) {
      return ContentLengthFault::Different;
    }
    seen = n;
    if (comma == std::string_view::npos) {
      break;
    }
    // For "5," this leaves an empty rest, which the next round refuses.
    value.remove_prefix(comma + 1);
  }
  *length = seen;
  return ContentLengthFault::None;
}
