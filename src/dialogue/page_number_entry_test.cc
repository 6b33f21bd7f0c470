/*
 * Feeds fixed texts to PageNumberReader and checks what successive entries return and how much of
 * the text is left unread. A table of cases covers the grammar, white space, range limits and
 * broken UTF-8; a separate test covers a source that fails. StringSource stands in for the console
 * and keeps the read position, which lets a test see that nothing was taken beyond the character
 * ending a number.
 */
#include "dialogue/page_number_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Serves a fixed text byte by byte and remembers how far it was read.
class StringSource : public ByteSource {
 public:
  // With failAtEnd the text ends in a read failure instead of end of input.
  explicit StringSource(std::string text, bool failAtEnd = false)
      : text_(std::move(text)), failAtEnd_(failAtEnd) {}
  Error next(unsigned char* byte) override {
    // The position stays at the end, so further calls get the same answer again.
    if (pos_ == text_.size()) {
      return failAtEnd_ ? Error("read standard input: input/output error")
                        : Error::eof();
    }
    *byte = static_cast<unsigned char>(text_[pos_++]);
    return Error();
  }
  // Counts only what the source still holds; bytes the reader has put back for itself are not part
  // of it.
  std::string rest() const { return text_.substr(pos_); }

 private:
  std::string text_;
  bool failAtEnd_;
  size_t pos_ = 0;
};

// The value is compared for failed entries too, so a failure has to come with 0.
struct Entry {
  bool ok;
  int64_t value;
};

// The number of entries sets how often the reader is called, so a case lists as many as it wants
// to see read.
struct Case {
  const char* name;
  std::string input;
  std::vector<Entry> entries;  // what successive entries read
  std::string rest;            // what is left unread afterwards
};

const Entry kFail{false, 0};

TEST(PageNumberEntryTest, ReadsEntriesAndLeavesTheRestOfTheLine) {
  // Literals are split after a hex escape where a digit follows, since the escape would otherwise
  // swallow that digit. In "0xg5" the g ends the first number as 0 and is dropped, so the second
  // entry starts at 5. The cut sequence E4 B8 fails twice: once for the lead byte, then for B8,
  // which was put back and cannot start a character.
  const Case cases[] = {
      {"decimal", "12\n", {{true, 12}}, ""},
      {"octal leading zero", "010\n", {{true, 8}}, ""},
      {"hex lower and upper prefix",
       "0x1F\n0X1f\n",
       {{true, 31}, {true, 31}},
       ""},
      {"negative hex", "-0x10\n", {{true, -16}}, ""},
      {"explicit plus", "+7\n", {{true, 7}}, ""},
      {"eight ends an octal number and is dropped", "08\n", {{true, 0}}, "\n"},
      {"zero x without digits reads zero", "0x\n", {{true, 0}}, ""},
      {"zero x then letter", "0xg5\n", {{true, 0}, {true, 5}}, ""},
      {"lone zero at end of input", "0", {{true, 0}}, ""},
      {"number at end of input without line end", "42", {{true, 42}}, ""},
      {"space splits one line into two entries",
       "7 9\n",
       {{true, 7}, {true, 9}},
       ""},
      {"second entry waits for no new line",
       "7 9\n5\n",
       {{true, 7}, {true, 9}},
       "5\n"},
      {"blank lines tabs and spaces skipped",
       "\n\n \t\r\n\v\f 3\n",
       {{true, 3}},
       ""},
      {"ideographic space skipped",
       "\xE3\x80\x80"
       "5\n",
       {{true, 5}},
       ""},
      {"no-break and thin spaces skipped",
       "\xC2\xA0\xE2\x80\x89\xE2\x80\xAF"
       "6\n",
       {{true, 6}},
       ""},
      {"next line and line separator skipped",
       "\xC2\x85\xE2\x80\xA8"
       "4\n",
       {{true, 4}},
       ""},
      {"zero width space is no white space",
       "\xE2\x80\x8B"
       "4\n",
       {kFail, {true, 4}},
       ""},
      {"letters fail one character at a time",
       "abc\n",
       {kFail, kFail, kFail},
       "\n"},
      {"sign followed by a space", "+ 5\n", {kFail, {true, 5}}, ""},
      {"lone minus at end of input", "-", {kFail}, ""},
      {"double sign", "--5\n", {kFail, {true, 5}}, ""},
      {"empty input", "", {kFail, kFail}, ""},
      {"only white space", " \n\t\n", {kFail}, ""},
      {"largest value", "9223372036854775807\n", {{true, INT64_MAX}}, ""},
      {"smallest value", "-9223372036854775808\n", {{true, INT64_MIN}}, ""},
      {"one past the largest", "9223372036854775808\n", {kFail}, ""},
      {"one past the smallest", "-9223372036854775809\n", {kFail}, ""},
      {"twenty nines consumed whole",
       "99999999999999999999\n3\n",
       {kFail, {true, 3}},
       ""},
      {"hex overflow", "0x10000000000000000\n", {kFail}, ""},
      {"hex largest", "0x7fffffffffffffff\n", {{true, INT64_MAX}}, ""},
      {"octal largest", "0777777777777777777777\n", {{true, INT64_MAX}}, ""},
      {"fullwidth digit is no digit", "\xEF\xBC\x95\n", {kFail}, "\n"},
      {"multi-byte stop character dropped whole",
       "5\xE4\xB8\xAD"
       "6\n",
       {{true, 5}, {true, 6}},
       ""},
      {"invalid byte fails and is dropped",
       "\xFF"
       "7\n",
       {kFail, {true, 7}},
       ""},
      {"broken sequence gives back its next byte",
       "\xE4"
       "8\n",
       {kFail, {true, 8}},
       ""},
      {"sequence cut by end of input", "\xE4\xB8", {kFail, kFail}, ""},
      {"digits then stop then more", "12a34\n", {{true, 12}, {true, 34}}, ""},
  };
  for (const Case& c : cases) {
    // Adds the case's name to failure messages, as all cases share the same checks.
    SCOPED_TRACE(c.name);
    StringSource source(c.input);
    // One reader serves all entries of a case, because a byte put back during one entry must reach
    // the next: after E4 the 8 is read by the second entry.
    PageNumberReader reader(&source);
    for (size_t i = 0; i < c.entries.size(); ++i) {
      PageNumber got = reader.read();
      EXPECT_EQ(got.err.ok(), c.entries[i].ok)
          << "entry " << i << ": " << got.err.text();
      EXPECT_EQ(got.value, c.entries[i].value) << "entry " << i;
    }
    // Shows that the ending character was taken and nothing after it: "7 9\n5\n" read twice stops
    // at the first line feed and leaves "5\n".
    EXPECT_EQ(source.rest(), c.rest);
  }
}

// The digits 1 and 2 arrive before the failure, yet 12 must not be returned, as more digits might
// have followed. With a plain end of input the same text would be a valid entry.
TEST(PageNumberEntryTest, ReadFailureIsAFailedEntry) {
  StringSource source("12", /*failAtEnd=*/true);
  PageNumberReader reader(&source);
  PageNumber got = reader.read();
  // Asks for failed() and not just for a missing success, since end of input is no success either.
  EXPECT_TRUE(got.err.failed());
  EXPECT_EQ(got.value, 0);
}

}  // namespace
