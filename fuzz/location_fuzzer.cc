// Fuzzes resolveLocation, the one parser fed network text, with arbitrary
// "Location" values. The first byte of the input picks the address of the
// request that received the value; the rest is the value.
//
// Checks, beyond crashes and undefined behaviour:
// - a failure gives no address and an error text, a success no error;
// - the address returned parses again, with parseUrl, and an http or https
//   one has a host and a path that begins with '/';
// - it is its own fixed point: resolving the empty reference against it,
//   or resolving it against the request's address, gives it back;
// - no space, control byte or DEL stands anywhere in it, so it can go out
//   in a request line as it is.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/quote_text.h"
#include "net/url_reference.h"

namespace {

// Addresses the fetcher may have requested: the catalogue's pages, a port,
// an IPv6 host, user information, a query and a path without a final '/'.
const char* const bases[] = {
    "https://books.example/page/2", "http://a/b/c/d;p?q",
    "https://h:8443/a/b",           "https://[2001:db8::1]/d/",
    "http://user:pw@h/x?y",         "https://books.example",
};
constexpr size_t baseCount = sizeof bases / sizeof bases[0];

[[noreturn]] void fail(std::string_view base, std::string_view url,
                       const char* what) {
  std::fprintf(stderr, "location_fuzzer: base %.*s, result %s: %s\n",
               static_cast<int>(base.size()), base.data(),
               quoteText(url).c_str(), what);
  std::abort();
}

bool isControlOrSpace(unsigned char c) {
  return c <= 0x20 || c == 0x7f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  std::string_view base = bases[data[0] % baseCount];
  std::string_view location(reinterpret_cast<const char*>(data + 1), size - 1);

  auto [url, err] = resolveLocation(base, location);
  if (!err.ok()) {
    if (!err.failed() || err.text().empty()) {
      fail(base, url, "a failure without an error text");
    }
    if (!url.empty()) {
      fail(base, url, "a failure with an address");
    }
    return 0;
  }
  if (url.empty()) {
    fail(base, url, "a success without an address");
  }

  auto [parts, err2] = parseUrl(url);
  if (!err2.ok()) {
    fail(base, url, "the result does not parse again");
  }
  bool http = parts.scheme == "http" || parts.scheme == "https";
  if (http && (parts.host.empty() || !parts.pathQuery.starts_with('/'))) {
    fail(base, url, "an http address without host or '/' path");
  }

  auto [again, err3] = resolveLocation(url, "");
  if (!err3.ok() || again != url) {
    fail(base, url, "the empty reference against the result moves away");
  }
  auto [same, err4] = resolveLocation(base, url);
  if (!err4.ok() || same != url) {
    fail(base, url, "the result against the base moves away");
  }

  for (char c : url) {
    if (isControlOrSpace(static_cast<unsigned char>(c))) {
      fail(base, url, "a space or control byte in the result");
    }
  }
  return 0;
}
