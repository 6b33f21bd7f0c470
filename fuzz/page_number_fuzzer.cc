// Fuzzes the page-number entry with arbitrary console input: the input is
// read entry after entry until the reader has used it all up.
//
// Checks, beyond crashes and undefined behaviour:
// - every entry but the one that meets the end of input uses up at least one
//   character, and a successful one a digit and (unless it ends at the end
//   of input) its stop character; so N bytes give at most N + 1 entries, of
//   which at most (N + 1) / 2 succeed;
// - a failed entry gives the value 0 and a failure, never end of input;
// - once the input is used up, every further entry fails the same way.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dialogue/page_number_entry.h"

namespace {

// Serves the fuzz input byte by byte and counts what the reader asked for.
class InputSource : public ByteSource {
 public:
  InputSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  Error next(unsigned char* byte) override {
    if (pos_ == size_) {
      ++eofCalls_;
      return Error::eof();
    }
    *byte = data_[pos_++];
    ++byteCalls_;
    return Error();
  }

  size_t byteCalls() const { return byteCalls_; }
  size_t eofCalls() const { return eofCalls_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  size_t byteCalls_ = 0;
  size_t eofCalls_ = 0;
};

[[noreturn]] void fail(const char* what, size_t entry) {
  std::fprintf(stderr, "page_number_fuzzer: entry %zu: %s\n", entry, what);
  std::abort();
}

// A failed entry is a failure with a text and the value 0.
void checkOutcome(const PageNumber& got, size_t entry) {
  if (got.err.ok()) {
    return;
  }
  if (!got.err.failed() || got.err.text().empty()) {
    fail("a failed entry is not a failure with a text", entry);
  }
  if (got.value != 0) {
    fail("a failed entry has a value other than 0", entry);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputSource source(data, size);
  PageNumberReader reader(&source);
  size_t entries = 0;
  size_t successes = 0;
  for (;;) {
    size_t bytesBefore = source.byteCalls();
    size_t eofsBefore = source.eofCalls();
    PageNumber got = reader.read();
    ++entries;
    checkOutcome(got, entries);
    if (got.err.ok()) {
      ++successes;
    }
    if (entries > size + 1) {
      fail("more entries than the input has bytes, plus one", entries);
    }
    if (2 * successes > size + 1) {
      fail("more successful entries than the input can hold", entries);
    }
    // An entry that met the end of input without taking a byte from the
    // source had nothing left to read: the bytes held back from a broken
    // UTF-8 sequence are all used before the source is asked again.
    if (source.eofCalls() > eofsBefore && source.byteCalls() == bytesBefore) {
      break;
    }
  }
  for (int i = 0; i < 2; ++i) {
    PageNumber after = reader.read();
    checkOutcome(after, entries + 1 + i);
    if (after.err.ok()) {
      fail("an entry succeeded after the end of input", entries + 1 + i);
    }
  }
  return 0;
}
