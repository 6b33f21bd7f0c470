/*
 * Turns a byte stream into signed 64-bit numbers, in layers. nextByte hands out put-back bytes
 * before asking the source, nextChar joins bytes into UTF-8 characters, and read applies the
 * number's grammar with readDigits. The current character travels along in a Char, whose err tells
 * end of input or a read failure. The character that ends a number has already been taken from the
 * stream by then and is not put back.
 */
#include "dialogue/page_number_entry.h"

#include <errno.h>
#include <unistd.h>

#include <limits>

#include "base/ascii.h"
#include "base/utf8.h"

namespace {

// Works on code points, not bytes; kInvalid (-1) matches none of the ranges.
bool isSpace(int32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The value of `c` as a digit of `base` (8, 10 or 16), or -1.
int digitValue(int32_t c, int base) {
  // The range check comes before the cast, which keeps only the low eight bits: U+0135 would
  // otherwise pass for 0x35, the digit 5.
  int v = c >= 0 && c < 0x80 ? hexValue(static_cast<unsigned char>(c)) : -1;
  return v < base ? v : -1;
}

}  // namespace

Error FdByteSource::next(unsigned char* byte) {
  for (;;) {
    ssize_t n = ::read(fd_, byte, 1);
    if (n == 1) {
      return Error();
    }
    if (n == 0) {
      return Error::eof();
    }
    // A read broken off by a signal before a byte came is made again.
    if (errno != EINTR) {
      return fileError("read", "standard input", errno);
    }
  }
}

Error PageNumberReader::nextByte(unsigned char* byte) {
  // Put-back bytes come earlier in the stream than what the source still holds.
  if (!pending_.empty()) {
    *byte = static_cast<unsigned char>(pending_.front());
    pending_.erase(0, 1);
    return Error();
  }
  return source_->next(byte);
}

PageNumberReader::Char PageNumberReader::nextChar() {
  unsigned char lead;
  Error err = nextByte(&lead);
  if (!err.ok()) {
    return {0, err};
  }
  Utf8Lead seq = utf8Lead(lead);
  if (seq.length == 0) {
    return {kInvalid, Error()};
  }
  std::string taken(1, static_cast<char>(lead));
  for (size_t i = 1; i < seq.length; ++i) {
    unsigned char b;
    Error err2 = nextByte(&b);
    // A read failure is passed on at once, while end of input only cuts the sequence short.
    if (err2.failed()) {
      return {0, err2};
    }
    if (err2.isEof() || !utf8Continues(seq, i, b)) {
      // The lead byte stands alone; the bytes after it are read again as
      // characters of their own.
      if (!err2.isEof()) {
        taken += static_cast<char>(b);
      }
      // Goes in at the front, because pending_ may still hold later bytes. For E4 38 the lead byte
      // comes back as kInvalid and 38, the digit 8, is the next character.
      pending_.insert(0, taken.substr(1));
      return {kInvalid, Error()};
    }
    taken += static_cast<char>(b);
  }
  return {static_cast<int32_t>(utf8Decode(taken, seq.length)), Error()};
}

PageNumberReader::Digits PageNumberReader::readDigits(int base, uint64_t limit,
                                                      Char* c) {
  Digits digits;
  while (c->err.ok()) {
    int d = digitValue(c->code, base);
    if (d < 0) {
      break;  // the stop character, consumed and dropped
    }
    digits.any = true;
    // Dividing the limit keeps the product from wrapping. With limit 9223372036854775807 and
    // 922337203685477580 read so far, a 7 gives the bound 922337203685477580 and fits; an 8 gives
    // 922337203685477579 and overflows.
    if (digits.magnitude >
        (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      digits.overflow = true;  // read on to the end of the digits all the same
    } else {
      digits.magnitude = digits.magnitude * static_cast<uint64_t>(base) +
                         static_cast<uint64_t>(d);
    }
    *c = nextChar();
  }
  return digits;
}

PageNumber PageNumberReader::read() {
  Char c = nextChar();
  while (c.err.ok() && isSpace(c.code)) {
    c = nextChar();
  }
  if (!c.err.ok()) {
    return {
        0, c.err.isEof() ? Error("no page number before end of input") : c.err};
  }
  bool negative = false;
  if (c.code == '+' || c.code == '-') {
    negative = c.code == '-';
    c = nextChar();
    if (!c.err.ok()) {
      return {0, Error("no digits after the sign")};
    }
  }
  int base = 10;
  bool haveDigit = false;
  if (c.code == '0') {
    haveDigit = true;
    c = nextChar();
    if (c.err.ok() && (c.code == 'x' || c.code == 'X')) {
      // "0x" alone reads 0: the zero is the digit.
      base = 16;
      c = nextChar();
    } else {
      base = 8;
    }
  }
  // The magnitude, kept below 2^63 + 1 so that both ends of the range fit.
  const uint64_t limit =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) +
      (negative ? 1 : 0);
  Digits digits = readDigits(base, limit, &c);
  haveDigit = haveDigit || digits.any;
  // End of input does not count as a failure here, so "42" without a line end is still a number.
  if (c.err.failed()) {
    return {0, c.err};
  }
  if (!haveDigit) {
    return {0, Error("no digits in the page number")};
  }
  if (digits.overflow) {
    return {0, Error("page number out of range")};
  }
  // Negated while unsigned: a magnitude of 2^63 stays 2^63 and converts to the smallest value,
  // whereas negating it as a signed number would overflow.
  int64_t value = negative ? static_cast<int64_t>(0 - digits.magnitude)
                           : static_cast<int64_t>(digits.magnitude);
  return {value, Error()};
}
