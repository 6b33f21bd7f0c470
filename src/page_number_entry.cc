#include "page_number_entry.h"

#include <errno.h>
#include <unistd.h>

#include <limits>

namespace {

bool isSpace(int32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The value of `c` as a digit of `base`, or -1.
int digitValue(int32_t c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    v = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    v = c - 'A' + 10;
  }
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
    if (errno != EINTR) {
      return fileError("read", "standard input", errno);
    }
  }
}

Error PageNumberReader::nextByte(unsigned char* byte) {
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
  if (lead < 0x80) {
    return {lead, Error()};
  }
  // The allowed range of the second byte excludes overlong forms,
  // surrogates and code points above U+10FFFF.
  int more;
  int32_t code;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2, code = lead & 0x0F;
    if (lead == 0xE0) {
      lo = 0xA0;
    } else if (lead == 0xED) {
      hi = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3, code = lead & 0x07;
    if (lead == 0xF0) {
      lo = 0x90;
    } else if (lead == 0xF4) {
      hi = 0x8F;
    }
  } else {
    return {kInvalid, Error()};
  }
  std::string taken;
  for (int i = 0; i < more; ++i) {
    unsigned char b;
    Error err2 = nextByte(&b);
    if (err2.failed()) {
      return {0, err2};
    }
    if (err2.isEof() || b < lo || b > hi) {
      // The lead byte stands alone; the bytes after it are read again as
      // characters of their own.
      if (!err2.isEof()) {
        taken += static_cast<char>(b);
      }
      pending_.insert(0, taken);
      return {kInvalid, Error()};
    }
    taken += static_cast<char>(b);
    code = (code << 6) | (b & 0x3F);
    lo = 0x80, hi = 0xBF;
  }
  return {code, Error()};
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
  uint64_t magnitude = 0;
  bool overflow = false;
  while (c.err.ok()) {
    int d = digitValue(c.code, base);
    if (d < 0) {
      break;  // the stop character, consumed and dropped
    }
    haveDigit = true;
    if (magnitude >
        (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      overflow = true;  // read on to the end of the digits all the same
    } else {
      magnitude =
          magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    c = nextChar();
  }
  if (c.err.failed()) {
    return {0, c.err};
  }
  if (!haveDigit) {
    return {0, Error("no digits in the page number")};
  }
  if (overflow) {
    return {0, Error("page number out of range")};
  }
  int64_t value = negative ? static_cast<int64_t>(0 - magnitude)
                           : static_cast<int64_t>(magnitude);
  return {value, Error()};
}
