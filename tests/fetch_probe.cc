// Calls httpGet for each address on the command line, so the fetcher's
// integration tests can drive it against fixture servers.
//
//   fetch_probe [--stall-ms N] [--tls-ms N] [--connect-ms N] OUTDIR URL...
//
// For the i-th address (from 0) it writes OUTDIR/i.body with the returned
// text and, on failure, OUTDIR/i.err with the error's text; it prints
// "i ok" or "i err" per address.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "page_fetcher.h"

int main(int argc, char** argv) {
  FetcherRuntime runtime;
  FetchLimits limits;
  int i = 1;
  for (; i + 1 < argc && std::string(argv[i]).rfind("--", 0) == 0; i += 2) {
    std::string flag = argv[i];
    std::chrono::milliseconds value(std::atol(argv[i + 1]));
    if (flag == "--stall-ms") {
      limits.stall = value;
    } else if (flag == "--tls-ms") {
      limits.tlsHandshake = value;
    } else if (flag == "--connect-ms") {
      limits.connect = value;
    } else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 64;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: fetch_probe [flags] OUTDIR URL...\n");
    return 64;
  }
  setFetchLimits(limits);
  std::string outDir = argv[i++];
  for (int n = 0; i < argc; ++i, ++n) {
    FetchResult got = httpGet(argv[i]);
    const std::string& body = got.body;
    const Error& err = got.err;
    std::string base = outDir + "/" + std::to_string(n);
    std::ofstream(base + ".body", std::ios::binary) << body;
    if (!err.ok()) {
      std::ofstream(base + ".err", std::ios::binary) << err.text();
    }
    std::printf("%d %s\n", n, err.ok() ? "ok" : "err");
    std::fflush(stdout);
  }
  return 0;
}
