#ifndef BOOKLIST_SRC_RUN_STORE_BOOKS_H_
#define BOOKLIST_SRC_RUN_STORE_BOOKS_H_

// A run's harvest as the catalogue store takes it: which books the store
// has, and so which ones --new leaves out (the worker's one book filter:
// those a finished run has written; a book that only runs which stopped
// before their end saw is fetched again, for this run's output);
// the books new to the store so far; and a harvested listing page in the
// store's terms.
//
//   StoreBooks books(store.knownBooks(site, runKey), onlyNew);
//   PageHarvest got = harvestPage(page, rules, fetch, books.filter(), ...);
//   ... books.bookRead(book) for each book read, as it is read ...
//   store.putPage(runKey, storedPage(site, got), checkpoint);

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "harvest/page_harvest.h"
#include "store/store_values.h"

class StoreBooks {
 public:
  // `known` are the books the store has with their records; with
  // `onlyNew` they are not fetched, but for those no finished run wrote.
  StoreBooks(KnownBooks known, bool onlyNew);

  // Whether the book is one to fetch: not one the store has, with --new.
  bool wanted(std::string_view bookID) const;
  // `wanted` as the worker's filter; none without --new. The object must
  // outlive it.
  BookFilter filter() const;

  // A book's download page was read: a book is new the first time it
  // gives titles. One that gave none is read again by the next run.
  void bookRead(const HarvestedBook& book);
  // Books read in this run that the store did not have.
  int64_t newBooks() const { return newBooks_; }

 private:
  std::unordered_set<std::string> known_;  // grows with the new books
  // Known books that no finished run wrote; each goes once this run reads
  // it.
  std::unordered_set<std::string> undelivered_;
  const bool onlyNew_;
  int64_t newBooks_ = 0;
};

// Listing page `harvest` of `site` as the store puts it: every book the
// page names, those whose download page was read with their titles (as on
// the page and as a reader sees them) and records.
ListingPage storedPage(const std::string& site, const PageHarvest& harvest);

#endif  // BOOKLIST_SRC_RUN_STORE_BOOKS_H_
