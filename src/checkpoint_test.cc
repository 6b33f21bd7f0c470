/*
 * Runs the checkpoint functions against real files, each test in a temporary folder that the
 * fixture makes before it and removes after it. One test follows a checkpoint through save,
 * replace, load and remove; the other writes texts that must not load.
 */
#include "checkpoint.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class CheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run in parallel out of each other's folders.
    dir_ = fs::temp_directory_path() /
           ("booklist-checkpoint-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = checkpointPath((dir_ / "out.txt").string());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string path_;
};

TEST_F(CheckpointTest, SavedCheckpointReadsBackAndReplacesTheOldOne) {
  EXPECT_EQ(path_, (dir_ / "out.txt.checkpoint").string());
  Checkpoint a{"https://books.example",
               RecordFormat::kJsonLines,
               3,
               200,
               151,
               3141,
               123456,
               2};
  ASSERT_TRUE(saveCheckpoint(path_, a).ok());
  // b differs from a in last and nextPage, so reading them back shows that the second save won and
  // that an empty last survives as null.
  Checkpoint b = a;
  b.last.reset();
  b.nextPage = 152;
  ASSERT_TRUE(saveCheckpoint(path_, b).ok());
  LoadedCheckpoint got = loadCheckpoint(path_);
  ASSERT_TRUE(got.err.ok()) << got.err.text();
  EXPECT_EQ(got.cp.siteRoot, b.siteRoot);
  EXPECT_EQ(got.cp.format, RecordFormat::kJsonLines);
  EXPECT_EQ(got.cp.first, 3);
  EXPECT_FALSE(got.cp.last.has_value());
  EXPECT_EQ(got.cp.nextPage, 152);
  EXPECT_EQ(got.cp.nextNumber, 3141);
  EXPECT_EQ(got.cp.outputLength, 123456);
  EXPECT_EQ(got.cp.failures, 2);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);
  ASSERT_TRUE(removeCheckpoint(path_).ok());
  EXPECT_TRUE(loadCheckpoint(path_).err.isEof());
  // The second removal finds no file and must still succeed.
  EXPECT_TRUE(removeCheckpoint(path_).ok());
}

TEST_F(CheckpointTest, AnythingElseIsRefused) {
  // In turn: empty, cut, not an object, fields missing, unknown format, last as a string, negative
  // output length.
  for (const char* text : {
           "",
           "{",
           "[]",
           R"({"site":"s","format":"text","first":1,"last":null})",
           R"({"site":"s","format":"xml","first":1,"last":null,"next_page":1,)"
           R"("next_number":1,"output_length":0,"failures":0})",
           R"({"site":"s","format":"text","first":1,"last":"9","next_page":1,)"
           R"("next_number":1,"output_length":0,"failures":0})",
           R"({"site":"s","format":"text","first":1,"last":null,"next_page":1,)"
           R"("next_number":1,"output_length":-5,"failures":0})",
       }) {
    // Opening truncates the previous case's text, and the unnamed stream closes at the end of the
    // statement, so the text is written out before the load.
    std::ofstream(path_) << text;
    LoadedCheckpoint got = loadCheckpoint(path_);
    EXPECT_TRUE(got.err.failed()) << text;
  }
}

}  // namespace
