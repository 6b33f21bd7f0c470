#include "base/error.h"

#include <string.h>

#include <cctype>

Error fileError(std::string_view op, std::string_view name, int errnum) {
  char buf[256];
  // The GNU strerror_r returns a pointer that may or may not be `buf`.
  const char* reason = strerror_r(errnum, buf, sizeof buf);
  std::string text(op);
  text += ' ';
  text += name;
  text += ": ";
  std::string why(reason);
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) {
    why.pop_back();
  }
  // The line reads as one sentence: "open BookList.txt: is a directory".
  if (!why.empty() && std::isupper(static_cast<unsigned char>(why[0])) &&
      (why.size() < 2 || !std::isupper(static_cast<unsigned char>(why[1])))) {
    why[0] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
  }
  text += why;
  return Error(std::move(text));
}
