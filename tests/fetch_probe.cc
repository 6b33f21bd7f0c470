// Fetches each address on the command line with one FetcherRuntime, so the
// fetcher's integration tests can drive it against fixture servers.
//
//   fetch_probe [--stall-ms N] [--tls-ms N] [--connect-ms N]
//               [--speed-limit BYTES] [--speed-time-ms N] [--parallel N]
//               [--in-turn 1] OUTDIR URL...
//
// The flags set the runtime's limits. Without --parallel the addresses are
// fetched one after the other with httpGet; with it, all at once through
// the runtime's parallel engine, N in flight over HTTP/1.1. With --in-turn
// as well, the engine is given the next address only when the one before
// has ended, so the parallel client meets a server in the order httpGet
// does.
//
// For the i-th address (from 0) it writes OUTDIR/i.body with the returned
// text, OUTDIR/i.meta with the lines "status N", "retry-after VALUE",
// "transient 0|1" and "undecoded-coding VALUE", and, on failure, OUTDIR/i.err
// with the error's text; it prints "i ok" or "i err" per address, in the order
// of the addresses. A runtime or engine that cannot start prints its error on
// stderr and ends with status 1.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/page_fetcher.h"
#include "http/transfer_engine.h"

namespace {

void report(const std::string& outDir, size_t n, const FetchResult& got) {
  std::string base = outDir + "/" + std::to_string(n);
  std::ofstream(base + ".body", std::ios::binary) << got.body;
  std::ofstream(base + ".meta", std::ios::binary)
      << "status " << got.status << "\nretry-after " << got.retryAfter
      << "\ntransient " << (got.transient ? 1 : 0) << "\nundecoded-coding "
      << got.undecodedCoding << "\n";
  if (!got.err.ok()) {
    std::ofstream(base + ".err", std::ios::binary) << got.err.text();
  }
  std::printf("%zu %s\n", n, got.err.ok() ? "ok" : "err");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  FetchSettings settings;
  int parallel = 0;
  bool inTurn = false;
  int i = 1;
  for (; i + 1 < argc && std::string(argv[i]).rfind("--", 0) == 0; i += 2) {
    std::string flag = argv[i];
    long number = std::atol(argv[i + 1]);
    std::chrono::milliseconds value(number);
    if (flag == "--stall-ms") {
      settings.limits.stall = value;
    } else if (flag == "--tls-ms") {
      settings.limits.tlsHandshake = value;
    } else if (flag == "--connect-ms") {
      settings.limits.connect = value;
    } else if (flag == "--speed-limit") {
      settings.limits.speedLimit = static_cast<uint64_t>(number);
    } else if (flag == "--speed-time-ms") {
      settings.limits.speedTime = value;
    } else if (flag == "--parallel") {
      parallel = static_cast<int>(number);
    } else if (flag == "--in-turn") {
      inTurn = number != 0;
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
  std::vector<std::string> urls(argv + i, argv + argc);
  if (parallel == 0) {
    for (size_t n = 0; n < urls.size(); ++n) {
      report(outDir, n, runtime.httpGet(urls[n]));
    }
    return 0;
  }
  Error err;
  std::unique_ptr<TransferEngine> engine =
      runtime.parallelEngine(parallel, &err);
  if (!engine) {
    std::fprintf(stderr, "%s\n", err.text().c_str());
    return 1;
  }
  size_t started = 0;
  auto startMore = [&](size_t done) {
    for (; started < urls.size() && (!inTurn || started == done); ++started) {
      engine->start(started, urls[started], TransferEngine::Unbounded);
    }
  };
  startMore(0);
  // Every fetch ends within the runtime's limits.
  std::vector<FetchResult> results(urls.size());
  for (size_t done = 0; done < urls.size();) {
    for (TransferEngine::Finished& f :
         engine->wait(std::chrono::milliseconds(100))) {
      results[f.id] = std::move(f.result);
      ++done;
    }
    startMore(done);
  }
  for (size_t n = 0; n < urls.size(); ++n) {
    report(outDir, n, results[n]);
  }
  return 0;
}
