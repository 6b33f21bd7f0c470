/*
 * Sorts statuses into those worth another try, turns a Retry-After value into a wait, and works
 * out the wait before a resend. Dates are read by small helpers that each take one piece off the
 * front of a shared view and report whether it was there, so a chain of them joined by && spells
 * out a format from left to right. `parseRetryAfter` does not limit what a date may ask for;
 * `retryWait` applies the cap.
 */
#include "fetch/retry_policy.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <string>

#include "base/ascii.h"

namespace {

using std::chrono::milliseconds;

// In calendar order, because the index goes straight into `tm_mon`, which counts from 0: "Nov"
// gives 10.
constexpr std::array<std::string_view, 12> kMonths = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads digits at the front of `s` into `*out`, then drops them.
bool takeNumber(std::string_view& s, int* out, size_t minDigits,
                size_t maxDigits) {
  // Stops at `maxDigits` even if more digits follow, and the next piece of the format then fails
  // on them. With fewer than `minDigits` nothing is taken off.
  size_t n = 0;
  while (n < s.size() && n < maxDigits && isDigit(s[n])) {
    ++n;
  }
  if (n < minDigits) {
    return false;
  }
  std::from_chars(s.data(), s.data() + n, *out);
  s.remove_prefix(n);
  return true;
}

bool takeText(std::string_view& s, std::string_view text) {
  if (!s.starts_with(text)) {
    return false;
  }
  s.remove_prefix(text.size());
  return true;
}

bool takeMonth(std::string_view& s, int* month) {
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (takeText(s, kMonths[i])) {
      *month = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

// "08:49:37"
bool takeTime(std::string_view& s, std::tm* tm) {
  return takeNumber(s, &tm->tm_hour, 2, 2) && takeText(s, ":") &&
         takeNumber(s, &tm->tm_min, 2, 2) && takeText(s, ":") &&
         takeNumber(s, &tm->tm_sec, 2, 2);
}

// The three date forms of HTTP, after the day name: IMF-fixdate
// ", 06 Nov 1994 08:49:37 GMT", RFC 850 ", 06-Nov-94 08:49:37 GMT" and
// asctime " Nov  6 08:49:37 1994".
bool readHttpDate(std::string_view s, std::tm* tm) {
  size_t name = 0;
  while (name < s.size() && isAlpha(s[name])) {
    ++name;
  }
  // The day name needs at least three letters; it is not compared with the date.
  if (name < 3) {
    return false;
  }
  s.remove_prefix(name);
  if (takeText(s, ", ")) {
    // After the comma the third character tells the forms apart: '-' in "06-Nov-94", a space in
    // "06 Nov 1994".
    bool rfc850 = s.size() > 2 && s[2] == '-';
    std::string_view sep = rfc850 ? "-" : " ";
    if (!takeNumber(s, &tm->tm_mday, 2, 2) || !takeText(s, sep) ||
        !takeMonth(s, &tm->tm_mon) || !takeText(s, sep) ||
        !takeNumber(s, &tm->tm_year, rfc850 ? 2 : 4, rfc850 ? 2 : 4) ||
        !takeText(s, " ") || !takeTime(s, tm) || s != " GMT") {
      return false;
    }
    // Two-digit years: the past century for 70 and later.
    tm->tm_year = rfc850 ? (tm->tm_year < 70 ? tm->tm_year + 100 : tm->tm_year)
                         : tm->tm_year - 1900;
    return true;
  }
  if (!takeText(s, " ") || !takeMonth(s, &tm->tm_mon) || !takeText(s, " ")) {
    return false;
  }
  takeText(s, " ");  // a one-digit day is padded with a space
  // This form names no zone, so the year must end the value.
  if (!takeNumber(s, &tm->tm_mday, 1, 2) || !takeText(s, " ") ||
      !takeTime(s, tm) || !takeText(s, " ") ||
      !takeNumber(s, &tm->tm_year, 4, 4) || !s.empty()) {
    return false;
  }
  // `tm_year` counts from 1900: 1994 becomes 94.
  tm->tm_year -= 1900;
  return true;
}

}  // namespace

bool isTransientStatus(long status) {
  return status == 408 || status == 429 || status == 500 || status == 502 ||
         status == 503 || status == 504;
}

bool isThrottleStatus(long status) {
  return status == 429 || status == 503;
}

std::optional<milliseconds> parseRetryAfter(
    std::string_view value, std::chrono::system_clock::time_point now) {
  value = trimBlanks(value);
  // An empty value goes on to the date reader, which rejects it for lack of a day name.
  if (!value.empty() &&
      value.find_first_not_of("0123456789") == std::string_view::npos) {
    // Longer than any cap: a day is as good as forever here.
    if (value.size() > 6) {
      return milliseconds(86400000);
    }
    int seconds = 0;
    std::from_chars(value.data(), value.data() + value.size(), seconds);
    return milliseconds(int64_t{seconds} * 1000);
  }
  std::tm tm = {};
  if (!readHttpDate(value, &tm)) {
    return std::nullopt;
  }
  // The fields were read from digits alone, so none is negative and the upper bounds suffice for
  // the time. A second of 60 is let through for leap seconds.
  if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60) {
    return std::nullopt;
  }
  // Reads the fields as UTC; `mktime` would shift them by the machine's time zone.
  std::time_t when = timegm(&tm);
  auto at = std::chrono::system_clock::from_time_t(when);
  if (at <= now) {
    return milliseconds(0);
  }
  // Rounded up, so that the wait does not end before the date named.
  return std::chrono::ceil<milliseconds>(at - now);
}

milliseconds retryWait(const RetrySettings& settings, int attempt,
                       std::optional<milliseconds> retryAfter, double jitter) {
  milliseconds backoff = settings.firstDelay;
  // Stopping at the limit keeps a high attempt number from overflowing. From 1000 ms, attempt 7
  // reaches 64000 and is cut to 60000 below.
  for (int i = 1; i < attempt && backoff < MaxBackoff; ++i) {
    backoff *= 2;
  }
  backoff = std::min(backoff, MaxBackoff);
  backoff += milliseconds(
      static_cast<int64_t>(static_cast<double>(backoff.count()) * jitter / 4));
  // The cap limits what the site may add but does not cut the backoff: with a cap of 5000 and a
  // backoff of 8000, a Retry-After of 20 s gives 8000.
  if (retryAfter && *retryAfter > backoff) {
    return std::min(*retryAfter, std::max(settings.maxRetryWait, backoff));
  }
  return backoff;
}
