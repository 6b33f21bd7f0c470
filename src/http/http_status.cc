/*
 * Builds the display text of an HTTP status from its number and a phrase looked up in a constant
 * table. The lookup reports an unlisted status as an empty phrase, not as an error, so any number,
 * even 0 or a negative one, gives a usable text.
 */
#include "http/http_status.h"

#include <string_view>

namespace {

// The reason phrases of RFC 9110, section 15, and RFC 6585 (428, 429, 431).
struct Reason {
  long status;
  std::string_view phrase;
};
// The scan takes the first match, so order is free, but a second row for the same status would
// never be reached.
constexpr Reason kReasons[] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {206, "Partial Content"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

// The view returned points at a string literal, so it stays valid for the whole run.
std::string_view reasonPhrase(long status) {
  for (const Reason& r : kReasons) {
    if (r.status == status) {
      return r.phrase;
    }
  }
  return "";
}

}  // namespace

std::string statusLine(long status) {
  std::string text = std::to_string(status);
  std::string_view reason = reasonPhrase(status);
  // Without this test an unlisted status would end in a stray space: 404 grows to "404 Not Found",
  // while 599 stays "599".
  if (!reason.empty()) {
    text += ' ';
    text += reason;
  }
  return text;
}
