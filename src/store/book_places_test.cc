// Where books go in the store's order, tried through CatalogueStore: a
// catalogue updated run after run dumps as a fresh harvest of it would.

#include "store/book_places.h"

#include <gtest/gtest.h>

#include <set>

#include "testing/store_fixture.h"

namespace {

std::vector<Book> concat(std::vector<std::vector<Book>> parts) {
  std::vector<Book> out;
  for (auto& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Long for its table: each row is a series of updates of one catalogue,
// written out beside the others so that they read as the site changing.
TEST_F(StoreTest, UpdatesDumpAsAFreshHarvestOfTheSiteAsItNowStands) {
  const std::vector<Book> old = books(100, 14);  // pages of 4, 4, 4 and 2
  auto without = [&](int id) {
    std::vector<Book> out;
    for (const Book& b : old) {
      if (b.id != std::to_string(id)) {
        out.push_back(b);
      }
    }
    return out;
  };
  auto slice = [&](size_t from, size_t to) {
    return std::vector<Book>(old.begin() + from, old.begin() + to);
  };
  struct Update {
    std::vector<Book> books;  // the site as it now stands
    bool toTheEnd;            // walked to the last page, else until known
  };
  struct Case {
    const char* name;
    std::vector<Update> updates;
  } cases[] = {
      {"five new at the front", {{concat({books(1, 5), old}), false}}},
      {"more than a page new at the front",
       {{concat({books(1, 9), old}), false}}},
      {"new at the front, twice",
       {{concat({books(11, 3), old}), false},
        {concat({books(1, 2), books(11, 3), old}), false}}},
      {"one new in the middle of a page",
       {{concat({slice(0, 5), books(1, 1), slice(5, 14)}), true}}},
      {"a page's worth new in the middle",
       {{concat({slice(0, 6), books(1, 4), slice(6, 14)}), true}}},
      {"new on the last page", {{concat({old, books(1, 1)}), true}}},
      {"new at the front and on a later page",
       {{concat({books(1, 2), slice(0, 9), books(11, 3), slice(9, 14)}),
         true}}},
      // Each new book halves the gap after the first: after some twenty,
      // no place is left there, and the places are spread out again.
      {"a new book after the first, day after day",
       [&] {
         std::vector<Update> days;
         std::vector<Book> now = old;
         for (int day = 1; day <= 30; ++day) {
           now.insert(now.begin() + 1, books(day, 1).front());
           days.push_back({now, false});
         }
         return days;
       }()},
      // A catalogue that moves an updated book up to its front.
      {"a book moved to the front",
       {{concat({{old[9]}, without(109)}), false}}},
      {"a book moved to the front, with new ones",
       {{concat({books(1, 2), {old[9]}, without(109)}), false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    auto store = open();
    ASSERT_TRUE(store);
    putPages(*store, Site{old}, 1, Site{old}.pages());
    std::set<std::string> stored;
    for (const Book& b : old) {
      stored.insert(b.id);
    }
    for (const Update& u : c.updates) {
      int64_t fresh = 0;
      for (const Book& b : u.books) {
        fresh += stored.insert(b.id).second ? 1 : 0;
      }
      const Site now{u.books};
      EXPECT_EQ(putNew(*store, now, u.toTheEnd), fresh);
      EXPECT_EQ(dumpOf(*store), harvestOf(now));
    }
  }
}

// A harvest writes a book named twice twice, under two numbers; the store
// holds it once, where it was named last.
TEST_F(StoreTest, ABookNamedTwiceStandsWhereItWasNamedLast) {
  auto byID = [](std::vector<int> ids) {
    std::vector<Book> out;
    for (int id : ids) {
      out.push_back(books(id, 1).front());
    }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<Book> named;   // as the listing pages name them
    std::vector<Book> stored;  // as the store holds them
    std::set<std::string> onPage2;
  } cases[] = {
      {"on two pages",
       byID({1, 2, 3, 4, 5, 2, 6, 7}),
       byID({1, 3, 4, 5, 2, 6, 7}),
       {"5"}},
      {"twice on a page", byID({1, 2, 1, 3, 4}), byID({2, 1, 3, 4}), {"4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    auto store = open();
    ASSERT_TRUE(store);
    const Site site{c.named};
    putPages(*store, site, 1, site.pages());
    EXPECT_EQ(dumpOf(*store), onPage(harvestOf(Site{c.stored}), c.onPage2, 2));
  }
}

}  // namespace
