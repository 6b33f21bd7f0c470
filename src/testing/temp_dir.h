#ifndef BOOKLIST_SRC_TESTING_TEMP_DIR_H_
#define BOOKLIST_SRC_TESTING_TEMP_DIR_H_

// A directory of a test's own, removed with everything in it when the test
// ends, also when an assertion failed.
//
//   TempDir dir;
//   std::string path = dir.file("BookList.txt");

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

class TempDir {
 public:
  // Named after the test that runs, so two tests never share one.
  TempDir() {
    const ::testing::TestInfo* test =
        ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("booklist-" + std::to_string(::getpid()) + "-" +
             (test != nullptr
                  ? std::string(test->test_suite_name()) + "-" + test->name()
                  : std::string("outside-a-test")));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;  // a test that failed may leave it half gone
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string file(const std::string& name) const {
    return (path_ / name).string();
  }

 private:
  std::filesystem::path path_;
};

#endif  // BOOKLIST_SRC_TESTING_TEMP_DIR_H_
