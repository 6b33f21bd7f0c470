#ifndef BOOKLIST_SRC_HTTP_GZIP_DECODER_H_
#define BOOKLIST_SRC_HTTP_GZIP_DECODER_H_

// Streaming decoder for a response body sent with "Content-Encoding: gzip".
// The body may arrive in pieces of any size; the decoded text leaves in
// pieces of at most PieceSize bytes, so a body of any length is decoded
// without being held in memory.
//
//   GzipDecoder gzip;
//   Error err = gzip.feed(piece, [&](std::string_view text) { ... });
//   ...                                  // one feed per piece of the body
//   Error err2 = gzip.finish();          // at the end of the body
//
// Several gzip members in a row decode as one text. Errors name gzip:
//   "gzip: invalid header"    the body, or what follows a complete member,
//                             does not begin with a valid gzip header
//   "gzip: corrupt data: <reason>"  bad deflate data, with zlib's reason
//   "gzip: invalid checksum"  the CRC-32 or length trailer disagrees
//   "gzip: unexpected EOF"    the body ended inside a member (finish only)
// An empty body is not an error: it decodes to an empty text.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"

class GzipDecoder {
 public:
  // The largest piece handed to the output callback.
  static constexpr size_t PieceSize = 4096;

  using Output = std::function<void(std::string_view)>;

  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(GzipDecoder&&) noexcept;
  GzipDecoder& operator=(GzipDecoder&&) noexcept;

  // Decodes the next piece `in` of the body, calling `out` with each decoded
  // piece (never empty, at most PieceSize bytes) as soon as it is ready. On a
  // fault, the text decoded before it has already gone to `out`. Once an
  // error has been returned, every later call returns the same error and
  // decodes nothing.
  Error feed(std::string_view in, const Output& out);

  // As feed, but stops once at least `most` bytes of text have gone to `out`
  // while input is left: `*taken` says how much of `in` was decoded, and
  // the rest is for a later call. The text passes `most` by less than a
  // piece and what zlib holds back of the input taken (a few hundred
  // bytes), however dense the input.
  Error feedSome(std::string_view in, size_t most, const Output& out,
                 size_t* taken);

  // Reports the end of the body: success when it ended between members (or
  // was empty), "gzip: unexpected EOF" when a member is incomplete, or the
  // error already returned by feed.
  Error finish();

 private:
  struct Inflater;  // the zlib stream and the header record it fills
  struct InflaterEnd {
    void operator()(Inflater* inflater) const;
  };
  enum class State { kBetweenMembers, kInMember, kFailed };

  Error fail(Error err);
  // Sets up the zlib stream, at the first byte of the body.
  Error start();
  // Decodes the input the zlib stream holds, member after member, until it
  // needs more or, with input left, `*most` bytes of text have come out
  // (taken off `*most`).
  Error inflateSlice(const Output& out, size_t* most);

  std::unique_ptr<Inflater, InflaterEnd> inflater_;  // set at the first byte
  State state_ = State::kBetweenMembers;
  Error err_;
};

#endif  // BOOKLIST_SRC_HTTP_GZIP_DECODER_H_
