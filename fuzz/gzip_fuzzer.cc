// Fuzzes the gzip decoder with arbitrary bodies arriving in two pieces. The
// first two bytes of the input choose where the body splits; the rest is
// the body.
//
// Checks, beyond crashes and undefined behaviour:
// - every decoded piece is non-empty and at most PieceSize bytes;
// - the split changes nothing: the body fed whole decodes to the same text
//   and ends with the same error;
// - once an error has been returned, later calls return it again and decode
//   nothing;
// - a body that decodes cleanly gives the same text when that text is
//   compressed anew by zlib and decoded again.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/gzip_decoder.h"

namespace {

// The round trip is skipped for texts above this size, which only make the
// fuzzer slower.
constexpr size_t kRoundTripLimit = size_t{1} << 20;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "gzip_fuzzer: %s\n", what);
  std::abort();
}

struct Decoded {
  std::string text;
  std::string err;  // the text of the error that ended decoding, or empty
};

// Feeds `pieces` in order, then finishes, checking each output piece and
// the decoder's behaviour after a failure.
Decoded decode(const std::vector<std::string_view>& pieces) {
  GzipDecoder gzip;
  Decoded out;
  auto take = [&](std::string_view piece) {
    if (piece.empty() || piece.size() > GzipDecoder::PieceSize) {
      fail("a decoded piece is empty or larger than PieceSize");
    }
    out.text.append(piece);
  };
  Error err;
  for (std::string_view piece : pieces) {
    err = gzip.feed(piece, take);
    if (!err.ok()) {
      break;
    }
  }
  if (err.ok()) {
    err = gzip.finish();
  }
  if (err.ok()) {
    return out;
  }
  out.err = err.text();
  if (!err.failed() || out.err.rfind("gzip: ", 0) != 0) {
    fail("an error is not a failure that names gzip");
  }
  bool decodedMore = false;
  Error again = gzip.feed(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00",
      [&](std::string_view) { decodedMore = true; });
  if (again.text() != out.err || decodedMore) {
    fail("a failed decoder took more input");
  }
  if (gzip.finish().text() != out.err) {
    fail("finish after a failure returned another error");
  }
  return out;
}

std::string gzipOf(const std::string& text) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    fail("deflateInit2 failed");
  }
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) {
    fail("deflate did not finish");
  }
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t split = (size_t{data[0]} | size_t{data[1]} << 8) % (body.size() + 1);

  Decoded inTwo = decode({body.substr(0, split), body.substr(split)});
  Decoded whole = decode({body});
  if (inTwo.text != whole.text || inTwo.err != whole.err) {
    std::fprintf(stderr,
                 "gzip_fuzzer: split at %zu: %zu bytes, error \"%s\"; "
                 "whole: %zu bytes, error \"%s\"\n",
                 split, inTwo.text.size(), inTwo.err.c_str(), whole.text.size(),
                 whole.err.c_str());
    fail("the split changed the result");
  }

  if (whole.err.empty() && whole.text.size() <= kRoundTripLimit) {
    std::string again = gzipOf(whole.text);
    Decoded roundTrip = decode({again});
    if (!roundTrip.err.empty() || roundTrip.text != whole.text) {
      fail("a text compressed anew does not decode to itself");
    }
  }
  return 0;
}
