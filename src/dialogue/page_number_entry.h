#ifndef BOOKLIST_SRC_DIALOGUE_PAGE_NUMBER_ENTRY_H_
#define BOOKLIST_SRC_DIALOGUE_PAGE_NUMBER_ENTRY_H_

// The page-number entry: reads one signed 64-bit number from a byte stream
// such as the console, one character at a time and never further than the
// number needs.
//
//   FdByteSource console(STDIN_FILENO);
//   PageNumberReader entry(&console);
//   auto [start, err] = entry.read();   // "  0x1F 9\n" gives 31; "9\n" stays
//
// White space (UTF-8, the ideographic space included) before the number is
// skipped; an optional "+" or "-" must be followed directly by the digits;
// "0x"/"0X" starts base 16, a leading "0" base 8, anything else base 10.
// The first character that is not a digit of the base ends the number and is
// dropped; what follows it is left for the next entry.

#include <cstdint>
#include <string>

#include "base/error.h"

// A source of single bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Stores the next byte in `*byte` and returns success; returns
  // Error::eof() at end of input, or the failure of the read.
  virtual Error next(unsigned char* byte) = 0;
};

// Reads a file descriptor one byte per read(2), so nothing is read ahead.
class FdByteSource : public ByteSource {
 public:
  explicit FdByteSource(int fd) : fd_(fd) {}
  Error next(unsigned char* byte) override;

 private:
  int fd_;
};

struct PageNumber {
  int64_t value;  // 0 unless the entry succeeded
  Error err;
};

class PageNumberReader {
 public:
  // `source` must outlive the reader. Use one reader for all entries of a
  // stream: it keeps the bytes of a broken UTF-8 sequence for the next one.
  explicit PageNumberReader(ByteSource* source) : source_(source) {}

  // Reads one entry. Fails, with value 0, when no digit stands where one is
  // needed, when the number lies outside the signed 64-bit range, at end of
  // input before any digit, or when reading fails.
  PageNumber read();

 private:
  struct Char {
    int32_t code;  // the code point; kInvalid for a byte of its own
    Error err;     // end of input or a read failure
  };
  static constexpr int32_t kInvalid = -1;

  // The digits of `base` from `*c` on; their value when it is at most
  // `limit`. `*c` ends as the character after them, or the end of input or
  // read failure that ended them.
  struct Digits {
    uint64_t magnitude = 0;
    bool any = false;       // at least one digit was read
    bool overflow = false;  // the value went above `limit`
  };
  Digits readDigits(int base, uint64_t limit, Char* c);

  Char nextChar();
  Error nextByte(unsigned char* byte);

  ByteSource* source_;
  std::string pending_;  // bytes read past a broken sequence, not yet used
};

#endif  // BOOKLIST_SRC_DIALOGUE_PAGE_NUMBER_ENTRY_H_
