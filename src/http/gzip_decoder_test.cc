#include "http/gzip_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Optional header fields of a member made by gzipOf.
struct HeaderFields {
  std::string name;
  std::string comment;
  std::string extra;
  bool headerCrc = false;
};

// Compresses `chunks` into one gzip member with zlib. After each chunk but
// the last, a sync flush byte-aligns the stream and the next byte begins a
// new deflate block; the compressed size at each such point goes to `*cuts`.
std::string gzipOf(const std::vector<std::string>& chunks,
                   const HeaderFields& fields = {},
                   std::vector<size_t>* cuts = nullptr) {
  z_stream zs{};
  EXPECT_EQ(
      deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  std::string name = fields.name;
  std::string comment = fields.comment;
  std::string extra = fields.extra;
  gz_header header{};
  header.os = 3;
  header.hcrc = fields.headerCrc ? 1 : 0;
  if (!fields.name.empty()) {
    header.name = reinterpret_cast<Bytef*>(name.data());
  }
  if (!fields.comment.empty()) {
    header.comment = reinterpret_cast<Bytef*>(comment.data());
  }
  if (!fields.extra.empty()) {
    header.extra = reinterpret_cast<Bytef*>(extra.data());
    header.extra_len = static_cast<uInt>(extra.size());
  }
  EXPECT_EQ(deflateSetHeader(&zs, &header), Z_OK);

  std::string out;
  unsigned char buf[1024];
  for (size_t i = 0; i < chunks.size(); ++i) {
    bool last = i + 1 == chunks.size();
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunks[i].data()));
    zs.avail_in = static_cast<uInt>(chunks[i].size());
    int rc;
    do {
      zs.next_out = buf;
      zs.avail_out = sizeof buf;
      rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
      out.append(reinterpret_cast<char*>(buf), sizeof buf - zs.avail_out);
    } while (last ? rc != Z_STREAM_END : zs.avail_out == 0);
    if (!last && cuts != nullptr) {
      cuts->push_back(out.size());
    }
  }
  deflateEnd(&zs);
  return out;
}

std::string gzipOf(const std::string& text) {
  return gzipOf(std::vector<std::string>{text});
}

// Text that deflate neither shrinks to nothing nor leaves as stored blocks.
std::string sampleText(size_t size) {
  std::string text;
  text.reserve(size);
  uint32_t x = 12345;
  while (text.size() < size) {
    x = x * 1103515245 + 12345;
    text += "book ";
    text += std::to_string(x >> 20);
    text += (x & 0x100) != 0 ? "\n" : " 《标题》 ";
  }
  text.resize(size);
  return text;
}

// Feeds `pieces` in order, then finishes; collects the text and checks the
// size of every piece handed out.
struct Decoded {
  std::string text;
  Error feedErr;  // the first failed feed, if any
  Error finishErr;
  size_t largestPiece = 0;
};

Decoded decode(const std::vector<std::string_view>& pieces) {
  GzipDecoder gzip;
  Decoded d;
  for (std::string_view piece : pieces) {
    Error err = gzip.feed(piece, [&](std::string_view out) {
      EXPECT_FALSE(out.empty());
      d.largestPiece = std::max(d.largestPiece, out.size());
      d.text.append(out);
    });
    if (!err.ok() && d.feedErr.ok()) {
      d.feedErr = err;
    }
  }
  d.finishErr = gzip.finish();
  return d;
}

Decoded decodeWhole(std::string_view body) {
  return decode({body});
}

TEST(GzipDecoderTest, DecodesMembersWhateverTheFeedSplit) {
  HeaderFields allFields{"BookList.txt", "a comment", "ab\x00\x01", true};
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  } cases[] = {
      {"single member", gzipOf("hello, 《书》"), "hello, 《书》"},
      {"empty member", gzipOf(""), ""},
      {"two members", gzipOf("first ") + gzipOf("second"), "first second"},
      {"empty member between two", gzipOf("a") + gzipOf("") + gzipOf("b"),
       "ab"},
      {"name, comment, extra field and header CRC",
       gzipOf({"with header fields"}, allFields), "with header fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded whole = decodeWhole(c.body);
    EXPECT_EQ(whole.text, c.text);
    EXPECT_TRUE(whole.feedErr.ok()) << whole.feedErr.text();
    EXPECT_TRUE(whole.finishErr.ok()) << whole.finishErr.text();

    std::string_view body = c.body;
    for (size_t at = 0; at <= body.size(); ++at) {
      Decoded split = decode({body.substr(0, at), body.substr(at)});
      EXPECT_EQ(split.text, c.text) << "split at " << at;
      EXPECT_TRUE(split.finishErr.ok()) << "split at " << at;
    }
    std::vector<std::string_view> bytes;
    for (size_t at = 0; at < body.size(); ++at) {
      bytes.push_back(body.substr(at, 1));
    }
    Decoded oneByOne = decode(bytes);
    EXPECT_EQ(oneByOne.text, c.text);
    EXPECT_TRUE(oneByOne.finishErr.ok()) << oneByOne.finishErr.text();
  }
}

TEST(GzipDecoderTest, EmptyBodyIsEmptyTextNotAnError) {
  Decoded none = decode({});
  EXPECT_EQ(none.text, "");
  EXPECT_TRUE(none.finishErr.ok()) << none.finishErr.text();
  Decoded emptyPieces = decode({"", ""});
  EXPECT_EQ(emptyPieces.text, "");
  EXPECT_TRUE(emptyPieces.feedErr.ok());
  EXPECT_TRUE(emptyPieces.finishErr.ok());
}

TEST(GzipDecoderTest, LargeBodyComesOutByteForByteInBoundedPieces) {
  std::string text = sampleText(3 * 1024 * 1024 + 17);
  std::string body = gzipOf(text) + gzipOf("tail");
  // Pieces of varying size, some far larger than the output buffer.
  std::vector<std::string_view> pieces;
  const size_t sizes[] = {1, 4095, 4096, 4097, 7, 65536, 300000};
  for (size_t at = 0, i = 0; at < body.size(); ++i) {
    size_t n = std::min(sizes[i % std::size(sizes)], body.size() - at);
    pieces.push_back(std::string_view(body).substr(at, n));
    at += n;
  }
  Decoded d = decode(pieces);
  EXPECT_TRUE(d.finishErr.ok()) << d.finishErr.text();
  ASSERT_EQ(d.text.size(), text.size() + 4);
  EXPECT_TRUE(d.text == text + "tail");  // not printed: megabytes
  EXPECT_EQ(d.largestPiece, GzipDecoder::PieceSize);
}

// feedSome stops near its bound however dense the input: 8 MiB of spaces
// that take a few kilobytes on the wire. It takes only part of the input,
// and the rest, fed later, gives the whole text.
TEST(GzipDecoderTest, FeedSomeStopsNearItsBoundAndGoesOnWhereItStopped) {
  const std::string want(size_t{8} << 20, ' ');
  const std::string bomb = gzipOf(want);
  struct Case {
    const char* name;
    size_t most;
  } cases[] = {{"nothing", 0},
               {"one byte", 1},
               {"a piece", GzipDecoder::PieceSize},
               {"a mebibyte", size_t{1} << 20}};
  for (const Case& c : cases) {
    GzipDecoder gzip;
    std::string text;
    auto out = [&](std::string_view piece) { text.append(piece); };
    size_t taken = 0;
    Error err = gzip.feedSome(bomb, c.most, out, &taken);
    ASSERT_TRUE(err.ok()) << c.name << ": " << err.text();
    EXPECT_LT(taken, bomb.size()) << c.name;
    EXPECT_GE(text.size(), c.most) << c.name;
    EXPECT_LE(text.size(), c.most + 2 * GzipDecoder::PieceSize) << c.name;
    Error err2 = gzip.feed(std::string_view(bomb).substr(taken), out);
    ASSERT_TRUE(err2.ok()) << c.name << ": " << err2.text();
    EXPECT_TRUE(gzip.finish().ok()) << c.name;
    EXPECT_EQ(text.size(), want.size()) << c.name;
    EXPECT_TRUE(text == want) << c.name;  // not printed: megabytes
  }
}

// 64 MiB of decoded text streams through without being gathered: the test
// keeps only a running CRC of what comes out.
TEST(GzipDecoderTest, SixtyFourMiBBodyStreams) {
  const size_t total = size_t{64} * 1024 * 1024;
  std::string block = sampleText(1 << 20);
  z_stream zs{};
  ASSERT_EQ(
      deflateInit2(&zs, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  GzipDecoder gzip;
  uLong wantCrc = crc32(0, nullptr, 0);
  uLong gotCrc = crc32(0, nullptr, 0);
  size_t gotSize = 0;
  size_t largest = 0;
  auto out = [&](std::string_view piece) {
    gotCrc = crc32(gotCrc, reinterpret_cast<const Bytef*>(piece.data()),
                   static_cast<uInt>(piece.size()));
    gotSize += piece.size();
    largest = std::max(largest, piece.size());
  };
  unsigned char buf[16384];
  for (size_t sent = 0; sent < total; sent += block.size()) {
    // Vary the block a little so the stream is not one long repeat.
    block[sent / block.size()] ^= 1;
    wantCrc = crc32(wantCrc, reinterpret_cast<const Bytef*>(block.data()),
                    static_cast<uInt>(block.size()));
    bool last = sent + block.size() >= total;
    zs.next_in = reinterpret_cast<Bytef*>(block.data());
    zs.avail_in = static_cast<uInt>(block.size());
    int rc;
    do {
      zs.next_out = buf;
      zs.avail_out = sizeof buf;
      rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
      std::string_view piece(reinterpret_cast<char*>(buf),
                             sizeof buf - zs.avail_out);
      Error err = gzip.feed(piece, out);
      ASSERT_TRUE(err.ok()) << err.text();
    } while (last ? rc != Z_STREAM_END : zs.avail_in > 0 || zs.avail_out == 0);
  }
  deflateEnd(&zs);
  Error err = gzip.finish();
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(gotSize, total);
  EXPECT_EQ(gotCrc, wantCrc);
  EXPECT_LE(largest, GzipDecoder::PieceSize);
}

TEST(GzipDecoderTest, BodyThatIsNotGzipIsInvalidHeader) {
  std::string member = gzipOf("kept");
  std::string zlibStream(64, '\0');
  uLongf zlibSize = zlibStream.size();
  compress2(reinterpret_cast<Bytef*>(zlibStream.data()), &zlibSize,
            reinterpret_cast<const Bytef*>("text"), 4, 6);
  zlibStream.resize(zlibSize);
  std::string badMethod = member;
  badMethod[2] = 7;
  std::string reservedFlag = member;
  reservedFlag[3] = static_cast<char>(0x80);
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string text;  // decoded before the fault
  } cases[] = {
      {"one byte", {"x"}, ""},
      {"html", {"<html><body>not compressed</body></html>"}, ""},
      {"zlib stream", {zlibStream}, ""},
      {"second magic byte wrong",
       {"\x1f\x8c\x08\x00\x00\x00\x00\x00\x00\x03"},
       ""},
      {"compression method not deflate", {badMethod}, ""},
      {"reserved flag set", {reservedFlag}, ""},
      {"junk after a member", {member + "junk"}, "kept"},
      {"junk after a member, in a later piece", {member, "junk"}, "kept"},
      {"magic then junk after a member", {member + "\x1f" + "x"}, "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string_view> pieces(c.pieces.begin(), c.pieces.end());
    Decoded d = decode(pieces);
    EXPECT_EQ(d.feedErr.text(), "gzip: invalid header");
    EXPECT_EQ(d.finishErr.text(), "gzip: invalid header");
    EXPECT_EQ(d.text, c.text);
  }
}

// A valid stream with a bad deflate block spliced in where a block begins:
// everything before the splice comes out, then the fault.
TEST(GzipDecoderTest, CorruptDataKeepsTextBeforeTheFault) {
  std::vector<std::string> chunks = {sampleText(5000), "middle chunk ",
                                     sampleText(9000), "end"};
  std::vector<size_t> cuts;
  std::string body = gzipOf(chunks, {}, &cuts);
  ASSERT_EQ(cuts.size(), chunks.size() - 1);
  struct Bad {
    const char* name;
    std::string bytes;
    const char* err;
  } bads[] = {
      // BFINAL 1, BTYPE 3: a block type that does not exist.
      {"reserved block type", "\x07", "gzip: corrupt data: invalid block type"},
      // A stored block whose length and its complement disagree.
      {"stored block lengths", std::string("\x00\x05\x00\x00\x00", 5),
       "gzip: corrupt data: invalid stored block lengths"},
  };
  for (const Bad& bad : bads) {
    std::string before;
    for (size_t i = 0; i < cuts.size(); ++i) {
      before += chunks[i];
      SCOPED_TRACE(std::string(bad.name) + " after chunk " + std::to_string(i));
      std::string corrupt =
          body.substr(0, cuts[i]) + bad.bytes + body.substr(cuts[i]);
      Decoded d = decodeWhole(corrupt);
      EXPECT_EQ(d.feedErr.text(), bad.err);
      EXPECT_EQ(d.finishErr.text(), bad.err);
      EXPECT_TRUE(d.text == before)
          << d.text.size() << " bytes, want " << before.size();
    }
  }
}

TEST(GzipDecoderTest, WrongTrailerIsInvalidChecksum) {
  std::string text = sampleText(10000);
  std::string body = gzipOf(text);
  // The last eight bytes: CRC-32, then the length modulo 2^32.
  for (size_t at = body.size() - 8; at < body.size(); ++at) {
    SCOPED_TRACE("trailer byte " + std::to_string(at));
    std::string bad = body;
    bad[at] ^= 0x20;
    Decoded d = decodeWhole(bad);
    EXPECT_EQ(d.feedErr.text(), "gzip: invalid checksum");
    EXPECT_EQ(d.finishErr.text(), "gzip: invalid checksum");
    EXPECT_TRUE(d.text == text);
  }
}

TEST(GzipDecoderTest, BodyCutInsideAMemberIsUnexpectedEof) {
  std::string first = gzipOf(sampleText(3000));
  std::string body = first + gzipOf("second");
  std::string text = sampleText(3000) + "second";
  for (size_t cut = 1; cut < body.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    Decoded d = decodeWhole(std::string_view(body).substr(0, cut));
    EXPECT_TRUE(d.feedErr.ok()) << d.feedErr.text();
    EXPECT_EQ(text.compare(0, d.text.size(), d.text), 0);
    if (cut == first.size()) {
      // Cut exactly between members: a complete body.
      EXPECT_TRUE(d.finishErr.ok()) << d.finishErr.text();
    } else {
      EXPECT_EQ(d.finishErr.text(), "gzip: unexpected EOF");
    }
  }
}

// What zlib decodes from `prefix` in one call with room for all of it.
std::string decodableText(std::string_view prefix, size_t room) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
  std::string out(room, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(prefix.data()));
  zs.avail_in = static_cast<uInt>(prefix.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  inflate(&zs, Z_NO_FLUSH);
  out.resize(out.size() - zs.avail_out);
  inflateEnd(&zs);
  return out;
}

// A body that compresses a thousandfold, cut short at every byte: a few
// input bytes stand for more than one output piece, and all they stand for
// must come out before finish reports the cut, even when the last piece ends
// just as the output buffer fills.
TEST(GzipDecoderTest, CutBodyGivesEveryByteDecodedBeforeTheCut) {
  std::string text(64 * 1024, 'z');
  text += sampleText(1000);
  std::string body = gzipOf(text);
  for (size_t cut = 1; cut < body.size(); ++cut) {
    std::string_view prefix = std::string_view(body).substr(0, cut);
    std::string want = decodableText(prefix, text.size());
    for (size_t pieceSize : {size_t{5}, size_t{64}, cut}) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + ", pieces of " +
                   std::to_string(pieceSize));
      std::vector<std::string_view> pieces;
      for (size_t at = 0; at < prefix.size(); at += pieceSize) {
        pieces.push_back(prefix.substr(at, pieceSize));
      }
      Decoded d = decode(pieces);
      EXPECT_EQ(d.finishErr.text(), "gzip: unexpected EOF");
      ASSERT_EQ(d.text.size(), want.size());
      EXPECT_TRUE(d.text == want);
    }
  }
}

TEST(GzipDecoderTest, FailedDecoderStaysFailed) {
  GzipDecoder gzip;
  std::string got;
  auto out = [&](std::string_view piece) { got.append(piece); };
  EXPECT_EQ(gzip.feed("not gzip", out).text(), "gzip: invalid header");
  EXPECT_EQ(gzip.feed(gzipOf("later"), out).text(), "gzip: invalid header");
  EXPECT_EQ(gzip.feed("", out).text(), "gzip: invalid header");
  EXPECT_EQ(gzip.finish().text(), "gzip: invalid header");
  EXPECT_EQ(got, "");
}

// Every single-bit fault in a small member either fails with a gzip error or,
// where the bit is one zlib does not judge (time stamp, OS byte), still gives
// the exact text: damage never passes as different text.
TEST(GzipDecoderTest, DamagedBodyNeverPassesAsOtherText) {
  std::string text =
      "The quick brown fox 《书》 jumps over the lazy dog. " + sampleText(300);
  std::string body = gzipOf(text);
  for (size_t at = 0; at < body.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string bad = body;
      bad[at] ^= static_cast<char>(1 << bit);
      Decoded d = decodeWhole(bad);
      Error err = d.feedErr.ok() ? d.finishErr : d.feedErr;
      if (err.ok()) {
        EXPECT_TRUE(d.text == text) << "byte " << at << " bit " << bit;
      } else {
        EXPECT_EQ(err.text().rfind("gzip: ", 0), 0u)
            << "byte " << at << " bit " << bit << ": " << err.text();
      }
    }
  }
}

}  // namespace
