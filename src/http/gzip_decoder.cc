#include "http/gzip_decoder.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

struct GzipDecoder::Inflater {
  z_stream stream{};
  // Filled by zlib while it reads a member's header; `done` turns 1 once the
  // header is complete, which tells a bad header from bad deflate data.
  gz_header header{};
};

void GzipDecoder::InflaterEnd::operator()(Inflater* inflater) const {
  inflateEnd(&inflater->stream);
  delete inflater;
}

namespace {

// zlib's own texts for a trailer that disagrees with the data.
bool isChecksumFault(const char* msg) {
  return msg != nullptr && (std::strcmp(msg, "incorrect data check") == 0 ||
                            std::strcmp(msg, "incorrect length check") == 0);
}

// The error for a return code of inflate, other than Z_OK, Z_STREAM_END and
// Z_BUF_ERROR, that ends decoding.
Error inflateFailure(int rc, const z_stream& zs, const gz_header& header) {
  if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) {
    if (header.done != 1) {
      return Error("gzip: invalid header");
    }
    if (isChecksumFault(zs.msg)) {
      return Error("gzip: invalid checksum");
    }
    return Error(std::string("gzip: corrupt data: ") +
                 (zs.msg != nullptr ? zs.msg : zError(rc)));
  }
  return Error(std::string("gzip: ") +
               (rc == Z_MEM_ERROR ? "out of memory" : zError(rc)));
}

}  // namespace

GzipDecoder::GzipDecoder() = default;
GzipDecoder::~GzipDecoder() = default;
GzipDecoder::GzipDecoder(GzipDecoder&&) noexcept = default;
GzipDecoder& GzipDecoder::operator=(GzipDecoder&&) noexcept = default;

Error GzipDecoder::fail(Error err) {
  state_ = State::kFailed;
  err_ = std::move(err);
  return err_;
}

Error GzipDecoder::feed(std::string_view in, const Output& out) {
  size_t taken = 0;
  return feedSome(in, SIZE_MAX, out, &taken);
}

Error GzipDecoder::feedSome(std::string_view in, size_t most, const Output& out,
                            size_t* taken) {
  *taken = 0;
  if (state_ == State::kFailed) {
    return err_;
  }
  if (in.empty()) {
    return Error();
  }
  if (!inflater_) {
    Error err = start();
    if (!err.ok()) {
      return fail(err);
    }
  }
  z_stream& zs = inflater_->stream;

  // zlib counts input in uInt; a larger piece goes in slices.
  while (*taken < in.size()) {
    size_t slice = std::min<size_t>(in.size() - *taken, UINT_MAX);
    zs.next_in = reinterpret_cast<const Bytef*>(in.data() + *taken);
    zs.avail_in = static_cast<uInt>(slice);
    Error err2 = inflateSlice(out, &most);
    *taken += slice - zs.avail_in;
    zs.avail_in = 0;
    if (!err2.ok()) {
      return fail(err2);
    }
    if (*taken < in.size() && most == 0) {
      break;
    }
  }
  return Error();
}

Error GzipDecoder::start() {
  // The stream lives on the heap: zlib keeps a pointer back to it, so it
  // must not move with the decoder.
  std::unique_ptr<Inflater> fresh(new Inflater());
  // 16 + MAX_WBITS: gzip wrapping only, never a zlib or raw stream.
  int rc = inflateInit2(&fresh->stream, 16 + MAX_WBITS);
  if (rc != Z_OK) {
    return Error(std::string("gzip: cannot start decoding: ") +
                 (rc == Z_MEM_ERROR ? "out of memory" : zError(rc)));
  }
  inflater_.reset(fresh.release());
  return Error();
}

Error GzipDecoder::inflateSlice(const Output& out, size_t* most) {
  z_stream& zs = inflater_->stream;
  unsigned char buf[PieceSize];
  for (;;) {
    if (state_ == State::kBetweenMembers) {
      if (zs.avail_in == 0) {
        return Error();
      }
      // Checked here because zlib judges the magic only once it has two
      // bytes: a one-byte body that is not gzip is a bad header, not a cut
      // one.
      if (zs.next_in[0] != 0x1f) {
        return Error("gzip: invalid header");
      }
      // inflateReset forgets the header record, so it is handed in anew for
      // every member.
      inflateReset(&zs);
      inflater_->header = gz_header{};
      inflateGetHeader(&zs, &inflater_->header);
      state_ = State::kInMember;
    }
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    int rc = inflate(&zs, Z_NO_FLUSH);
    size_t produced = sizeof buf - zs.avail_out;
    if (produced > 0) {
      out(std::string_view(reinterpret_cast<const char*>(buf), produced));
      *most -= std::min(*most, produced);
    }
    if (rc == Z_STREAM_END) {
      // Whatever input is left begins the next member.
      state_ = State::kBetweenMembers;
      if (zs.avail_in > 0 && *most == 0) {
        return Error();
      }
      continue;
    }
    if (rc == Z_BUF_ERROR) {
      return Error();  // no progress possible: all input taken, none pending
    }
    if (rc != Z_OK) {
      return inflateFailure(rc, zs, inflater_->header);
    }
    // A full buffer may leave output pending inside zlib; otherwise it
    // stopped for want of input. Enough text stops it while input is left;
    // with none left, what zlib holds of the input taken is drained.
    if ((zs.avail_in == 0 && zs.avail_out != 0) ||
        (zs.avail_in > 0 && *most == 0)) {
      return Error();
    }
  }
}

Error GzipDecoder::finish() {
  if (state_ == State::kFailed) {
    return err_;
  }
  if (state_ == State::kInMember) {
    return fail(Error("gzip: unexpected EOF"));
  }
  return Error();
}
