/*
 * Forwards harvest events to an inner sink while building up one listing page for the store. For
 * each page, beginPage clears the state, booksListed fills the book list, bookRead picks the book
 * that was read and attaches its titles, and record appends to that book. The shared current_
 * points into page_.books, so the list must be complete before the first bookRead.
 */
#include "run/store_recorder.h"

#include <utility>

#include "harvest/html_text.h"

StoreRecorder::StoreRecorder(PageSink& inner, std::string site,
                             std::unordered_set<std::string> known,
                             bool onlyNew)
    : inner_(inner),
      site_(std::move(site)),
      known_(std::move(known)),
      onlyNew_(onlyNew) {}

bool StoreRecorder::nothingNew() const {
  // Counted when the books were listed, so reading them since does not change the answer; a page
  // without books gives false.
  return !page_.books.empty() && wantedOnPage_ == 0;
}

bool StoreRecorder::wanted(std::string_view bookID) const {
  return !onlyNew_ || known_.count(std::string(bookID)) == 0;
}

bool StoreRecorder::beginPage(int64_t page) {
  // Drops the previous page's books, so the caller must take page() first; current_ would dangle
  // if it were not cleared too.
  page_ = ListingPage{site_, page, {}};
  nextBook_ = 0;
  current_ = nullptr;
  wantedOnPage_ = 0;
  return inner_.beginPage(page);
}

void StoreRecorder::endPage(int64_t page) {
  inner_.endPage(page);
}

void StoreRecorder::listingFailed(int64_t page, const std::string& url,
                                  const Error& err) {
  inner_.listingFailed(page, url, err);
}

void StoreRecorder::downloadFailed(int64_t page, std::string_view bookID,
                                   const std::string& url, const Error& err) {
  inner_.downloadFailed(page, bookID, url, err);
}

bool StoreRecorder::record(const BookRecord& rec) {
  if (current_ != nullptr && current_->download) {
    // Numbers become title indexes: with firstNumber_ 41, record 43 belongs to title 2.
    current_->download->records.push_back(StoredRecord{
        static_cast<size_t>(rec.number - firstNumber_), std::string(rec.link),
        rec.code ? std::optional<std::string>(*rec.code) : std::nullopt});
  }
  return inner_.record(rec);
}

void StoreRecorder::noRecord(int64_t page, std::string_view bookID) {
  inner_.noRecord(page, bookID);
}

void StoreRecorder::numbersRunOut(int64_t page, std::string_view bookID) {
  inner_.numbersRunOut(page, bookID);
}

void StoreRecorder::booksListed(int64_t page,
                                const std::vector<std::string_view>& bookIDs) {
  for (std::string_view bookID : bookIDs) {
    page_.books.push_back(ListedBook{std::string(bookID), std::nullopt});
    wantedOnPage_ += wanted(bookID) ? 1 : 0;
  }
  inner_.booksListed(page, bookIDs);
}

bool StoreRecorder::wantBook(int64_t page, std::string_view bookID) {
  // The inner sink is not asked about a book left out here.
  return wanted(bookID) && inner_.wantBook(page, bookID);
}

void StoreRecorder::bookRead(int64_t page, std::string_view bookID,
                             const std::vector<std::string_view>& titles,
                             int64_t firstNumber) {
  // Books are read in page order; one named twice is read twice.
  current_ = nullptr;
  // The cursor never goes back: for books 1, 2, 1, the second read of 1 lands on the third entry.
  for (; nextBook_ < page_.books.size(); ++nextBook_) {
    if (page_.books[nextBook_].bookID == bookID) {
      current_ = &page_.books[nextBook_++];
      break;
    }
  }
  // A book is new the first time its download page gives records; one
  // that gave none is read again by the next run.
  if (current_ != nullptr && !titles.empty() &&
      known_.insert(std::string(bookID)).second) {
    // The insert also makes wanted() false for this book from now on, under onlyNew_.
    ++newBooks_;
  }
  if (current_ != nullptr) {
    // Set even without titles, which tells a page read and found empty from one never read.
    DownloadHarvest harvest;
    for (std::string_view title : titles) {
      harvest.titles.push_back(
          StoredTitle{std::string(title), readerTitle(title)});
    }
    current_->download = std::move(harvest);
  }
  firstNumber_ = firstNumber;
  inner_.bookRead(page, bookID, titles, firstNumber);
}

void StoreRecorder::noBooks(int64_t page, std::string_view sampleLink,
                            bool endOfCatalogue) {
  inner_.noBooks(page, sampleLink, endOfCatalogue);
}

void StoreRecorder::booksSkipped(int64_t page,
                                 const std::vector<std::string_view>& bookIDs) {
  inner_.booksSkipped(page, bookIDs);
}
