/*
 * Formats milliseconds as seconds with integer arithmetic, so no rounding creeps in.
 */
#include "base/seconds_text.h"

#include <cstdint>
#include <cstdio>

std::string secondsText(std::chrono::milliseconds d) {
  std::string text = std::to_string(d.count() / 1000);
  if (int64_t rest = d.count() % 1000; rest != 0) {
    char digits[8];
    std::snprintf(digits, sizeof digits, ".%03lld",
                  static_cast<long long>(rest));
    std::string fraction = digits;
    // The rest isn't zero, so a digit stops this before the point: ".250" becomes ".25".
    while (fraction.back() == '0') {
      fraction.pop_back();
    }
    text += fraction;
  }
  return text;
}
