// Opening a store that cannot be written, through CatalogueStore::open.

#include "store/store_open.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "testing/store_fixture.h"

namespace {

namespace fs = std::filesystem;

// A child that cannot write the store: a read-only file, and for root, who
// writes any file, also another user's directory.
TEST_F(StoreTest, AStoreThatCannotBeWrittenFailsWithIoAndLosesNothing) {
  const Site site{books(1, 12)};
  {
    auto store = open();
    ASSERT_TRUE(store);
    putPages(*store, site, 1, 2);
  }
  const auto before = snapshot(dir_);
  fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read |
                             fs::perms::others_read);
  Child child([&](int, int out) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      tell(out, "cannot become nobody");
      return;
    }
    OpenedStore opened = CatalogueStore::open(settings());
    if (opened.err.ok()) {
      tell(out,
           report(opened.store->putPage("run", listing(site, 3), "x").err));
      return;
    }
    tell(out, report(opened.err));
  });
  const std::string said = child.read();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(said, "3 open " + path_ + ": permission denied");  // kIo
  EXPECT_TRUE(before == snapshot(dir_)) << "the files changed";
  fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add);
  auto store = open();
  ASSERT_TRUE(store);
  Site two{std::vector<Book>(site.books.begin(), site.books.begin() + 8)};
  EXPECT_EQ(dumpOf(*store), harvestOf(two));
}

}  // namespace
