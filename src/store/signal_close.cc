#include "store/signal_close.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "store/store_db.h"

namespace {

// SQLite's lock bytes on the database file (its os_unix.c): a connection
// holds a read lock on the shared range for as long as it has a database
// in WAL mode open.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;

// The WAL index's header at the start of -shm (SQLite's file format): two
// copies of the index header, 48 bytes each, then the checkpoint's
// information. Native byte order.
constexpr size_t kShmHeader = 136;
constexpr size_t kHeaderCopy = 48;
constexpr size_t kVersionAt = 0;    // iVersion
constexpr size_t kIsInitAt = 12;    // isInit
constexpr size_t kMaxFrameAt = 16;  // mxFrame: the last frame committed
constexpr size_t kBackfillAt = 96;  // nBackfill: frames in the database
constexpr uint32_t kIndexVersion = 3007000;

// Written before `armed` is set and read after: plain arrays, which a
// handler may read.
struct Paths {
  char db[4096];
  char wal[4096];
  char shm[4096];
} paths;
std::atomic<bool> armed{false};

bool copyPath(char* to, const std::string& from) {
  if (from.size() + 1 > sizeof paths.db) {
    return false;
  }
  std::memcpy(to, from.c_str(), from.size() + 1);
  return true;
}

uint32_t field(const unsigned char* header, size_t at) {
  uint32_t value;
  std::memcpy(&value, header + at, sizeof value);
  return value;
}

}  // namespace

void armSignalClose(const std::string& storePath) {
  armed.store(false);
  const std::string real = realPath(storePath);
  if (copyPath(paths.db, real) && copyPath(paths.wal, real + "-wal") &&
      copyPath(paths.shm, real + "-shm")) {
    armed.store(true);
  }
}

void disarmSignalClose() {
  armed.store(false);
}

// The descriptors are not closed: closing one would let go of every lock
// this process holds on the file, SQLite's too, and the process ends next.
void closeStoreForSignal() {
  if (!armed.load()) {
    return;
  }
  // A write lock on the shared range: no other connection has the store
  // open, and none opens it before the process ends.
  const int db = ::open(paths.db, O_RDWR | O_CLOEXEC | O_NOCTTY);
  struct flock exclusive = {};
  exclusive.l_type = F_WRLCK;
  exclusive.l_whence = SEEK_SET;
  exclusive.l_start = kSharedFirst;
  exclusive.l_len = kSharedSize;
  if (db < 0 || ::fcntl(db, F_SETLK, &exclusive) != 0) {
    return;
  }
  const int shm = ::open(paths.shm, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  unsigned char header[kShmHeader];
  if (shm < 0 || ::pread(shm, header, sizeof header, 0) !=
                     static_cast<ssize_t>(sizeof header)) {
    return;
  }
  // Both copies of the index header agree (none is being written), and
  // every frame committed has been copied into the database.
  if (std::memcmp(header, header + kHeaderCopy, kHeaderCopy) != 0 ||
      field(header, kVersionAt) != kIndexVersion || header[kIsInitAt] != 1 ||
      field(header, kMaxFrameAt) != field(header, kBackfillAt)) {
    return;
  }
  (void)::unlink(paths.wal);
  (void)::unlink(paths.shm);
}
