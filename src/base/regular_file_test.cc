/*
 * Exercises readRegularFile against real files in a temporary directory: a whole read, the kinds
 * of file it refuses, and the size limit. Refusals are checked for their exact message and for
 * empty text, so a caller can't mistake a partial read for content.
 */
#include "base/regular_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "base/unique_fd.h"
#include "testing/temp_dir.h"

namespace {

void writeFile(const std::string& path, const std::string& text) {
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before a test reads it.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(RegularFileTest, ReadsARegularFileWhole) {
  TempDir dir;
  const std::string path = dir.file("cookies.txt");
  // 200006 bytes overrun the reader's 65536-byte buffer, so several reads must be joined; the NUL
  // shows that the text isn't cut there.
  const std::string text =
      std::string(200000, 'c') + std::string("\n\0end\n", 6);
  writeFile(path, text);
  // The limit equals the size, which is still allowed.
  FileText got = readRegularFile(path, text.size());
  ASSERT_TRUE(got.err.ok()) << got.err.text();
  EXPECT_EQ(got.text, text);
}

// Formerly a FIFO held the run until a writer came; a directory or a
// device was taken as an empty file.
TEST(RegularFileTest, RefusesWhatIsNotARegularFileWithoutReadingIt) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = dir.file("socket");
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying one byte less than the array keeps the last zero from the initializer as the
  // terminator.
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(
      ::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address),
      0);
  struct Case {
    std::string path;
    std::string err;
  };
  const Case cases[] = {
      {fifo, "not a regular file: a FIFO"},
      {dir.path().string(), "not a regular file: a directory"},
      {"/dev/zero", "not a regular file: a device"},
      {"/dev/null", "not a regular file: a device"},
      {socketPath, "No such device or address"},  // a socket cannot be opened
      {dir.file("missing"), "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileText got = readRegularFile(c.path, 1 << 20);
    EXPECT_EQ(got.err.text(), c.err);
    EXPECT_EQ(got.text, "");
  }
}

TEST(RegularFileTest, RefusesAFileOverTheLimit) {
  TempDir dir;
  const std::string path = dir.file("big");
  // One byte over the limit of 1048576; the last check raises the limit by one and the same file
  // passes.
  writeFile(path, std::string((1 << 20) + 1, 'x'));
  FileText got = readRegularFile(path, 1 << 20);
  EXPECT_EQ(got.err.text(), "larger than 1 MiB");
  EXPECT_EQ(got.text, "");
  EXPECT_TRUE(readRegularFile(path, (1 << 20) + 1).err.ok());
}

}  // namespace
