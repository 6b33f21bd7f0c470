#ifndef BOOKLIST_SRC_RUN_STORE_RECORDER_H_
#define BOOKLIST_SRC_RUN_STORE_RECORDER_H_

// The harvest as the catalogue store takes it: a sink in front of the
// run's own (the reporter), which hands every event on and gathers each
// listing page's books, titles and records for the store; with --new it
// also leaves out the books the store has.
//
//   StoreRecorder recorder(reporter, site, store.knownBooks(site).ids,
//   onlyNew); harvestPage(page, rules, fetch, recorder, count);
//   store.putPage(runKey, recorder.page(), checkpoint);
//   if (recorder.nothingNew()) { ... an open-ended --new run is done ...}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "harvest/page_worker.h"
#include "store/catalogue_store.h"

class StoreRecorder : public PageSink {
 public:
  // Hands every event on to `inner`, which must outlive the object.
  // `known` are the books the store has with their records; with
  // `onlyNew` they are not fetched (wantBook is false for them).
  StoreRecorder(PageSink& inner, std::string site,
                std::unordered_set<std::string> known, bool onlyNew);

  // What the listing page harvested last yielded, for the store.
  const ListingPage& page() const { return page_; }
  // The last listing page named books, and the store had every one.
  bool nothingNew() const;
  // Whether the book is one to fetch: not one the store has, with --new.
  bool wanted(std::string_view bookID) const;
  // Books read in this run that the store did not have.
  int64_t newBooks() const { return newBooks_; }

  // PageSink: each event goes on to the inner sink.
  bool beginPage(int64_t page) override;
  void endPage(int64_t page) override;
  void listingFailed(int64_t page, const std::string& url,
                     const Error& err) override;
  void downloadFailed(int64_t page, std::string_view bookID,
                      const std::string& url, const Error& err) override;
  bool record(const BookRecord& rec) override;
  void noRecord(int64_t page, std::string_view bookID) override;
  void numbersRunOut(int64_t page, std::string_view bookID) override;
  void booksListed(int64_t page,
                   const std::vector<std::string_view>& bookIDs) override;
  bool wantBook(int64_t page, std::string_view bookID) override;
  void bookRead(int64_t page, std::string_view bookID,
                const std::vector<std::string_view>& titles,
                int64_t firstNumber) override;
  void noBooks(int64_t page, std::string_view sampleLink,
               bool endOfCatalogue) override;
  void booksSkipped(int64_t page,
                    const std::vector<std::string_view>& bookIDs) override;

 private:
  PageSink& inner_;
  const std::string site_;
  std::unordered_set<std::string> known_;  // grows with the new books
  const bool onlyNew_;
  int64_t newBooks_ = 0;
  ListingPage page_;
  size_t nextBook_ = 0;  // the next of page_.books a download may be of
  ListedBook* current_ = nullptr;  // the book whose records come now
  int64_t firstNumber_ = 0;        // the number of its first title
  size_t wantedOnPage_ = 0;
};

#endif  // BOOKLIST_SRC_RUN_STORE_RECORDER_H_
