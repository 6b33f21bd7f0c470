/*
 * Converts a UTF-8 host name through libidn2 and returns either its ASCII form or an error.
 */
#include "net/idn_host.h"

#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "base/terminal_text.h"

namespace {

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};

}  // namespace

AsciiHost asciiHostName(std::string_view host) {
  // A string_view need not end in NUL, but the C call needs a terminated string.
  std::string name(host);
  char* out = nullptr;
  int rc =
      idn2_lookup_u8(reinterpret_cast<const uint8_t*>(name.c_str()),
                     reinterpret_cast<uint8_t**>(&out), IDN2_NONTRANSITIONAL);
  std::unique_ptr<char, Idn2Free> owned(out);
  if (rc != IDN2_OK) {
    return {"", Error("host " + terminalText(name) +
                      " is no internationalized name: " + idn2_strerror(rc))};
  }
  return {owned.get(), Error()};
}
