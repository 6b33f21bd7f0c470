/*
 * Decides which books a run fetches and turns a harvested page into the store's terms; bookRead
 * changes the sets that the filter consults, so what was read earlier in the run counts for later
 * pages.
 */
#include "run/store_books.h"

#include <utility>

#include "harvest/html_text.h"

StoreBooks::StoreBooks(KnownBooks known, bool onlyNew)
    : known_(std::move(known.ids)),
      undelivered_(std::move(known.undelivered)),
      onlyNew_(onlyNew) {}

bool StoreBooks::wanted(std::string_view bookID) const {
  const std::string id(bookID);
  return !onlyNew_ || known_.count(id) == 0 || undelivered_.count(id) != 0;
}

BookFilter StoreBooks::filter() const {
  if (!onlyNew_) {
    return {};
  }
  return [this](std::string_view bookID) { return wanted(bookID); };
}

void StoreBooks::bookRead(const HarvestedBook& book) {
  if (book.titles.empty()) {
    return;
  }
  // A known but undelivered book is wanted until this erase, and is not counted as new, since the
  // insert finds it there.
  undelivered_.erase(book.bookID);
  if (known_.insert(book.bookID).second) {
    ++newBooks_;
  }
}

ListingPage storedPage(const std::string& site, const PageHarvest& harvest) {
  ListingPage page{site, harvest.page, {}};
  for (const HarvestedBook& book : harvest.books) {
    ListedBook& listed = page.books.emplace_back();
    listed.bookID = book.bookID;
    // A book not read keeps its ID but gets no download, unlike one whose page was read and gave
    // nothing: that download is there, but empty.
    if (book.fate != BookFate::kRead) {
      continue;
    }
    DownloadHarvest& download = listed.download.emplace();
    for (const std::string& title : book.titles) {
      download.titles.push_back(StoredTitle{title, readerTitle(title)});
    }
    for (const HarvestedRecord& rec : book.records) {
      download.records.push_back(
          StoredRecord{rec.titleIndex, rec.link, rec.code});
    }
  }
  return page;
}
