#include "run/run_files.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run/checkpoint.h"

namespace {

// A file of the run: what messages call it, and what makes it that file.
struct RunFile {
  std::string role;                              // "the output books.txt"
  std::optional<std::pair<dev_t, ino_t>> inode;  // when it exists
  std::string place;                             // its resolved name
};

// The real path of an existing `path`; empty when there is none.
std::string realName(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    return "";
  }
  std::string out = real;
  ::free(real);
  return out;
}

// Where a file made at `path` would stand: its real path when it exists;
// else, after the links that lead nowhere yet (O_CREAT follows them), the
// real path of its folder and its own name.
std::string placeOf(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::string real = realName(path);
    if (!real.empty()) {
      return real;
    }
    char target[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) {
      break;
    }
    std::string to(target, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    path = to.front() == '/' || slash == std::string::npos
               ? to
               : path.substr(0, slash + 1) + to;
  }
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "."
                    : slash == 0               ? "/"
                                               : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string realDir = realName(dir);
  if (realDir.empty()) {
    return path;  // its open fails, and says why
  }
  return (realDir == "/" ? realDir : realDir + "/") + name;
}

RunFile named(std::string role, const std::string& path) {
  RunFile f{std::move(role), std::nullopt, placeOf(path)};
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    f.inode = std::pair{st.st_dev, st.st_ino};
  }
  return f;
}

bool sameFile(const RunFile& a, const RunFile& b) {
  if (a.inode && b.inode) {
    return *a.inode == *b.inode;
  }
  return !a.place.empty() && a.place == b.place;
}

}  // namespace

Error runFilesClash(const Options& o) {
  std::vector<RunFile> ours;  // the output's files
  if (o.toStdout()) {
    // A shell's redirection may have made the store standard output.
    struct stat st;
    if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
      ours.push_back({"standard output", std::pair{st.st_dev, st.st_ino}, ""});
    }
  } else {
    ours.push_back(named("the output " + o.output, o.output));
    struct stat st;
    const bool keepsCheckpoint =
        ::stat(o.output.c_str(), &st) != 0 || S_ISREG(st.st_mode);
    // A dump keeps no checkpoint.
    if (o.action != Action::kDump && keepsCheckpoint) {
      const std::string path = checkpointPath(o.output);
      ours.push_back(named("the checkpoint " + path, path));
    }
  }
  std::vector<RunFile> store;
  if (!o.db.empty()) {
    store.push_back(named("the store " + o.db, o.db));
    // SQLite names its files after the store's real path.
    std::string real = realName(o.db);
    const std::string base = real.empty() ? o.db : real;
    for (auto [suffix, what] : {std::pair{"-wal", "write-ahead log"},
                                std::pair{"-shm", "shared-memory file"},
                                std::pair{"-lock", "lock file"}}) {
      store.push_back(
          named("the store's " + std::string(what) + " " + o.db + suffix,
                base + suffix));
    }
  }
  auto clash = [](const RunFile& a, const RunFile& b) {
    return Error(a.role + " is the same file as " + b.role +
                 "; give each a file of its own");
  };
  for (size_t i = 0; i < ours.size(); ++i) {
    for (size_t j = i + 1; j < ours.size(); ++j) {
      if (sameFile(ours[i], ours[j])) {
        return clash(ours[i], ours[j]);
      }
    }
    for (const RunFile& kept : store) {
      if (sameFile(ours[i], kept)) {
        return clash(ours[i], kept);
      }
    }
  }
  return Error();
}
