#ifndef BOOKLIST_SRC_BASE_PERCENT_CODEC_H_
#define BOOKLIST_SRC_BASE_PERCENT_CODEC_H_

// Percent escapes, as addresses write the bytes they may not hold: '%' and
// two hex digits, "%40" for '@'.
//
//   percentEscapeValue("%4a...");             // 0x4a
//   std::string out;
//   appendPercentEscape(' ', &out);           // "%20", upper-case digits
//   percentDecode("al%20ice");                // "al ice"
//   percentEncode("a b", isUnreserved);       // "a%20b"

#include <optional>
#include <string>
#include <string_view>

// The byte that the escape at the start of `s` stands for, or -1 when `s`
// does not begin with '%' and two hex digits (of either case).
int percentEscapeValue(std::string_view s);

// Appends the escape of `byte`, with upper-case hex digits.
void appendPercentEscape(unsigned char byte, std::string* out);

// `text` with each byte for which `keep` is false written as its escape.
std::string percentEncode(std::string_view text, bool (*keep)(unsigned char));

// `text` with each escape replaced by its byte; nullopt when a '%' does not
// begin an escape.
std::optional<std::string> percentDecode(std::string_view text);

// True for the bytes an address may always hold as they are: letters,
// digits and "-._~".
bool isUnreserved(unsigned char c);

#endif  // BOOKLIST_SRC_BASE_PERCENT_CODEC_H_
