#ifndef BOOKLIST_SRC_BASE_UTF8_H_
#define BOOKLIST_SRC_BASE_UTF8_H_

// UTF-8 well-formedness, the one definition every unit uses: a sequence is
// well formed when it has no overlong form, no surrogate and nothing above
// U+10FFFF (the Unicode standard's table 3-7). Any other byte from 0x80 up
// is an invalid byte of its own.
//
//   size_t n = utf8SequenceLength(text.substr(at));  // 0: invalid byte
//   std::string shown = replaceInvalidUtf8(text);    // invalid -> U+FFFD

#include <cstddef>
#include <string>
#include <string_view>

// What a lead byte opens: `length` bytes in all (1 for ASCII), the second
// of which must lie in [secondLow, secondHigh] and any later one in
// [0x80, 0xBF]. `length` is 0 for a byte that opens no sequence.
struct Utf8Lead {
  size_t length = 0;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
};
Utf8Lead utf8Lead(unsigned char lead);

// True when `byte` may stand at position `index` (1 or more) of the
// sequence that `lead` opens.
inline bool utf8Continues(const Utf8Lead& lead, size_t index,
                          unsigned char byte) {
  unsigned char low = index == 1 ? lead.secondLow : 0x80;
  unsigned char high = index == 1 ? lead.secondHigh : 0xBF;
  return byte >= low && byte <= high;
}

// The length of the well-formed sequence that `s` begins with: 1 for an
// ASCII byte, 2 to 4 otherwise; 0 when `s` is empty or begins with an
// invalid byte.
size_t utf8SequenceLength(std::string_view s);

// The code point of the well-formed sequence of `length` bytes that `s`
// begins with (as utf8SequenceLength returned it).
char32_t utf8Decode(std::string_view s, size_t length);

// The UTF-8 bytes of `cp` (at most U+10FFFF, not a surrogate).
std::string utf8Encode(char32_t cp);

// The offset of the first invalid byte of `s`; s.size() when all of `s` is
// well-formed UTF-8.
size_t firstInvalidUtf8(std::string_view s);

// True when all of `s` is well-formed UTF-8.
bool isValidUtf8(std::string_view s);

// `s` with each invalid byte replaced by U+FFFD (EF BF BD); well-formed
// sequences are kept as they are.
std::string replaceInvalidUtf8(std::string_view s);

// The replacement character's bytes.
inline constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

#endif  // BOOKLIST_SRC_BASE_UTF8_H_
