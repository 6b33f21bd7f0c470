/*
 * Turns option and operand text into numbers and durations. Both readers screen the characters
 * before from_chars parses them and return nullopt without a reason, so a caller asks tooLarge to
 * tell an oversized number from a malformed one.
 */
#include "cli/option_values.h"

#include <charconv>
#include <cmath>
#include <utility>

std::optional<int64_t> readInteger(std::string_view text, int64_t low,
                                   int64_t high) {
  if (text.empty() || text.find_first_not_of("0123456789") != text.npos) {
    return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    return std::nullopt;
  }
  return value;
}

bool tooLarge(std::string_view text, int64_t high) {
  if (text.empty() || text.find_first_not_of("0123456789") != text.npos) {
    return false;
  }
  int64_t value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // On overflow from_chars leaves value at 0, so the comparison alone would miss it.
  return ec == std::errc::result_out_of_range || value > high;
}

std::optional<std::chrono::milliseconds> readDuration(std::string_view text) {
  // wget's units; a bare number is seconds.
  constexpr std::pair<char, double> kUnits[] = {
      {'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}};
  double unit = 1;
  for (auto [suffix, seconds] : kUnits) {
    if (text.ends_with(suffix)) {
      unit = seconds;
      text.remove_suffix(1);
      break;
    }
  }
  // Keeps out a minus sign, exponents, "inf" and "nan", which from_chars would accept.
  if (text.empty() ||
      text.find_first_not_of("0123456789.") != std::string_view::npos) {
    return std::nullopt;
  }
  double seconds = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), seconds);
  // "1.2.3" passes the screen above, but parsing stops at its second dot.
  if (ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(seconds)) {
    return std::nullopt;
  }
  seconds *= unit;
  // Checked after scaling: "24h" gives 86400 and passes, "25h" gives 90000 and does not.
  if (seconds > 86400) {
    return std::nullopt;
  }
  // 0.0001 s is 0.1 ms and becomes 1; the 1e-6 keeps floating-point error from adding a
  // millisecond.
  return std::chrono::milliseconds(
      static_cast<int64_t>(std::ceil(seconds * 1000 - 1e-6)));
}

Error invalidValue(std::string_view option, std::string_view value,
                   std::string_view wanted) {
  return Error("invalid value " + singleQuoted(value) + " for " +
               std::string(option) + ": " + std::string(wanted));
}
