// One run at a time, tried through CatalogueStore::open in child processes.

#include "store/run_lock.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>

#include "testing/store_fixture.h"

namespace {

using std::chrono::milliseconds;

TEST_F(StoreTest, ASecondRunWaitsForTheFirstThenGivesUp) {
  // Makes the store and closes it at once, as the result is a temporary, so the child below finds
  // the lock free.
  ASSERT_TRUE(open());
  struct Case {
    const char* name;
    milliseconds holdFor;  // until let go, at the most
    bool opens;
  } cases[] = {
      {"the first run goes on", milliseconds(30000), false},
      {"the first run ends within the wait", milliseconds(300), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The child keeps its store open until poll returns, on input or after holdFor.
    Child first([&](int in, int out) {
      OpenedStore held = CatalogueStore::open(settings());
      tell(out, held.err.ok() ? "held" : report(held.err));
      pollfd wait{in, POLLIN, 0};
      ::poll(&wait, 1, static_cast<int>(c.holdFor.count()));
    });
    // The clock must not start before the child has the lock, or the second open could win it.
    ASSERT_EQ(first.read(4), "held");
    StoreSettings s = settings();
    // Lies between the two hold times, so the 30 s holder outlasts the wait and the 300 ms one
    // does not.
    s.busyWait = milliseconds(1000);
    const auto start = std::chrono::steady_clock::now();
    OpenedStore second = CatalogueStore::open(s);
    const auto waited = std::chrono::steady_clock::now() - start;
    if (c.opens) {
      EXPECT_TRUE(second.err.ok()) << second.err.text();
      continue;
    }
    EXPECT_GE(waited, s.busyWait);
    EXPECT_EQ(second.err.fault, StoreFault::kBusy);
    // The process ID can be named only because the child's open signed the lock file.
    EXPECT_EQ(second.err.text(),
              path_ + " is in use by process " + std::to_string(first.pid()) +
                  " (another run writing to the same store; waited 1 s)");
    // A reader does not wait for a run.
    s.readOnly = true;
    EXPECT_TRUE(CatalogueStore::open(s).err.ok());
  }
}

TEST_F(StoreTest, AReaderDumpsWhileARunWrites) {
  const Site site{books(1, 12)};
  auto writer = open();
  ASSERT_TRUE(writer);
  putPages(*writer, site, 1, 2);
  StoreSettings s = settings();
  s.readOnly = true;
  OpenedStore reader = CatalogueStore::open(s);
  ASSERT_TRUE(reader.err.ok()) << reader.err.text();
  // Written after the reader opened, yet the dump below must include it: an open reader sees pages
  // committed later.
  putPages(*writer, site, 3, 3);
  EXPECT_EQ(dumpOf(*reader.store), harvestOf(site));
  // The reader refuses the write itself, with kInvalid rather than the kBusy of a held lock.
  PutResult put = reader.store->putPage("run", listing(site, 1), "");
  EXPECT_EQ(put.err.fault, StoreFault::kInvalid);
  EXPECT_EQ(put.err.text(), "write " + path_ + ": opened for reading only");
}

}  // namespace
