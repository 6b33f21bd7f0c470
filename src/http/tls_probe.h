#ifndef BOOKLIST_SRC_HTTP_TLS_PROBE_H_
#define BOOKLIST_SRC_HTTP_TLS_PROBE_H_

// Asks a server whether it speaks TLS: a TLS handshake with it, and no
// request. For a plain http site whose server closed on a request without
// a word, which a TLS server does, so that the user hears to try https.
//
//   if (speaksTls("books.example", 80, std::chrono::seconds(2))) ...
//
// It connects direct, never through a proxy, and checks no certificate:
// only that the server answers in TLS.

#include <chrono>
#include <string>

// True when a TLS handshake with `host` (a name, or an IPv6 address
// without brackets) at `port` completes within `limit`; false for any
// failure, a refused connection or a plain answer included.
bool speaksTls(const std::string& host, int port,
               std::chrono::milliseconds limit);

#endif  // BOOKLIST_SRC_HTTP_TLS_PROBE_H_
