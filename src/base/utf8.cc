/*
 * Checks, decodes, encodes and repairs UTF-8. utf8Lead turns a lead byte into a length and a range
 * for the second byte, and utf8SequenceLength holds the following bytes against them.
 * firstInvalidUtf8 walks a text with that check behind two quicker paths, and validation and
 * replacement are built on the walk. Decoding checks nothing itself and relies on a length that
 * utf8SequenceLength returned.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

// C0 and C1 could only open overlong forms, and F5 and up would pass U+10FFFF, so they keep length
// 0, as do the continuation bytes 80 to BF.
Utf8Lead utf8Lead(unsigned char lead) {
  Utf8Lead seq;
  if (lead < 0x80) {
    seq.length = 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    seq.length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    seq.length = 3;
    if (lead == 0xE0) {
      seq.secondLow = 0xA0;  // no overlong form
    } else if (lead == 0xED) {
      seq.secondHigh = 0x9F;  // no surrogate
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    seq.length = 4;
    if (lead == 0xF0) {
      seq.secondLow = 0x90;  // no overlong form
    } else if (lead == 0xF4) {
      seq.secondHigh = 0x8F;  // nothing above U+10FFFF
    }
  }
  return seq;
}

size_t utf8SequenceLength(std::string_view s) {
  if (s.empty()) {
    return 0;
  }
  Utf8Lead lead = utf8Lead(static_cast<unsigned char>(s[0]));
  // Testing the size first keeps the loop inside s: E4 B8 alone wants three bytes and gives 0.
  if (lead.length == 0 || s.size() < lead.length) {
    return 0;
  }
  for (size_t i = 1; i < lead.length; ++i) {
    if (!utf8Continues(lead, i, static_cast<unsigned char>(s[i]))) {
      return 0;
    }
  }
  return lead.length;
}

char32_t utf8Decode(std::string_view s, size_t length) {
  // Indexed by length, the mask strips the lead's marker bits. E4 B8 AD gives 4, then 0x138, then
  // 0x4E2D.
  static constexpr unsigned char leadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<unsigned char>(s[0]) & leadMask[length];
  for (size_t i = 1; i < length; ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  }
  return cp;
}

std::string utf8Encode(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Every byte of a page that is searched passes through here, so the two
// commonest cases go first: ASCII (most of the markup) eight bytes at a
// time, and three-byte sequences whose lead has no range exception (E1-EC,
// EE, EF: most of CJK).
size_t firstInvalidUtf8(std::string_view s) {
  constexpr uint64_t HighBits = 0x8080808080808080;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(s.data());
  const size_t size = s.size();
  size_t at = 0;
  while (at < size) {
    const unsigned char lead = bytes[at];
    if (lead < 0x80) {
      uint64_t eight;
      if (size - at >= sizeof eight) {
        // memcpy reads the block at any alignment. If a high bit is set, only the present byte is
        // passed, as it alone is known to be ASCII.
        std::memcpy(&eight, bytes + at, sizeof eight);
        if ((eight & HighBits) == 0) {
          at += sizeof eight;
          continue;
        }
      }
      ++at;
      continue;
    }
    // Failing this test does not make the bytes invalid; the full check below decides.
    if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && size - at >= 3 &&
        (bytes[at + 1] & 0xC0) == 0x80 && (bytes[at + 2] & 0xC0) == 0x80) {
      at += 3;
      continue;
    }
    size_t n = utf8SequenceLength(s.substr(at));
    if (n == 0) {
      return at;
    }
    at += n;
  }
  return size;
}

bool isValidUtf8(std::string_view s) {
  return firstInvalidUtf8(s) == s.size();
}

std::string replaceInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t at = firstInvalidUtf8(s); at < s.size();
       at = firstInvalidUtf8(s)) {
    out.append(s.substr(0, at));
    out += ReplacementCharacter;
    // Only one byte is dropped, so the cut sequence E4 B8 gives two replacements: B8 is judged
    // afresh as a lead.
    s.remove_prefix(at + 1);
  }
  out.append(s);
  return out;
}
