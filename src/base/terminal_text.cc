/*
 * Copies text for a terminal, replacing what could act as a control with percent escapes; both
 * public functions share one loop and differ in whether line feeds and tabs pass.
 */
#include "base/terminal_text.h"

#include "base/percent_codec.h"
#include "base/utf8.h"

namespace {

std::string escaped(std::string_view text, bool keepLines) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 0x20 && c < 0x7f) || (keepLines && (c == '\n' || c == '\t'))) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = utf8SequenceLength(text.substr(i));
    // Printable ASCII has left the loop above, so a length of 1 here means a control.
    if (len <= 1) {
      appendPercentEscape(c, &out);  // C0, DEL or a byte that is not UTF-8
      i += 1;
      continue;
    }
    std::string_view sequence = text.substr(i, len);
    // U+009B is the bytes C2 9B, written "%C2%9B".
    if (utf8Decode(sequence, len) <= 0x9f) {
      for (char b : sequence) {
        appendPercentEscape(static_cast<unsigned char>(b), &out);
      }
    } else {
      out.append(sequence);
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string terminalText(std::string_view text) {
  return escaped(text, false);
}

std::string terminalLines(std::string_view text) {
  return escaped(text, true);
}
