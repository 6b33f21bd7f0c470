// Fetches each address on the command line with one FetcherRuntime, so the
// fetcher's integration tests can drive it against fixture servers.
//
//   fetch_probe [--stall-ms N] [--tls-ms N] [--connect-ms N] OUTDIR URL...
//
// For the i-th address (from 0) it writes OUTDIR/i.body with the returned
// text, OUTDIR/i.meta with the lines "status N", "retry-after VALUE" and
// "transient 0|1", and, on failure, OUTDIR/i.err with the error's text; it
// prints "i ok" or "i err" per address. A runtime that cannot start prints
// its error on stderr and ends with status 1.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "page_fetcher.h"

int main(int argc, char** argv) {
  FetchSettings settings;
  int i = 1;
  for (; i + 1 < argc && std::string(argv[i]).rfind("--", 0) == 0; i += 2) {
    std::string flag = argv[i];
    std::chrono::milliseconds value(std::atol(argv[i + 1]));
    if (flag == "--stall-ms") {
      settings.limits.stall = value;
    } else if (flag == "--tls-ms") {
      settings.limits.tlsHandshake = value;
    } else if (flag == "--connect-ms") {
      settings.limits.connect = value;
    } else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 64;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: fetch_probe [flags] OUTDIR URL...\n");
    return 64;
  }
  FetcherRuntime runtime(settings);
  if (!runtime.startError().ok()) {
    std::fprintf(stderr, "%s\n", runtime.startError().text().c_str());
    return 1;
  }
  std::string outDir = argv[i++];
  for (int n = 0; i < argc; ++i, ++n) {
    FetchResult got = runtime.httpGet(argv[i]);
    std::string base = outDir + "/" + std::to_string(n);
    std::ofstream(base + ".body", std::ios::binary) << got.body;
    std::ofstream(base + ".meta", std::ios::binary)
        << "status " << got.status << "\nretry-after " << got.retryAfter
        << "\ntransient " << (got.transient ? 1 : 0) << "\n";
    if (!got.err.ok()) {
      std::ofstream(base + ".err", std::ios::binary) << got.err.text();
    }
    std::printf("%d %s\n", n, got.err.ok() ? "ok" : "err");
    std::fflush(stdout);
  }
  return 0;
}
