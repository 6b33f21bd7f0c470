#include "harvest/page_worker.h"

#include <algorithm>

#include "harvest/regexp_data.h"

namespace {

// Fetches `url`; a response the rules do not take as a page becomes a
// failure.
FetchResult fetchPage(const std::string& url, const HarvestRules& rules,
                      const FetchFunction& fetch) {
  FetchResult got = fetch(url);
  if (Error err = statusFailure(url, got, rules); !err.ok()) {
    got.failureKind = failureKindOf(got);
    got.err = err;
  }
  return got;
}

bool isWanted(const BookFilter& wanted, std::string_view bookID) {
  return !wanted || wanted(bookID);
}

// Reads the titles and records of `book`'s download page into it, telling
// `hook` of each record; false when the harvest stops (the hook refused a
// record, or the numbers ran out, which `harvest` then names).
bool harvestBook(int64_t idx, const HarvestRules& rules,
                 std::string_view dlResult, HarvestedBook& book,
                 PageHarvest& harvest, RecordHook& hook, int64_t& count) {
  std::vector<Match> allBookName = regexpData(dlResult, bookNameRule);
  std::vector<Match> allCTUrl = regexpData(dlResult, CTUrlRule);
  std::vector<Match> allPsd = regexpData(dlResult, psdRule);
  // The marker decides once for the whole page: codes with it, links
  // without it.
  const bool hasMarker = dlResult.find(KeyMarker) != std::string_view::npos;
  const std::string BDUrl = keyUrl(rules, book.bookID);
  book.fate = BookFate::kRead;
  book.firstNumber = count == INT64_MAX ? count : count + 1;
  for (const Match& tmpBookName : allBookName) {
    book.titles.emplace_back(tmpBookName[1]);
  }

  const std::vector<Match>& ways = hasMarker ? allPsd : allCTUrl;
  for (size_t t = 0; t < allBookName.size(); ++t) {
    if (count == INT64_MAX) {
      harvest.failures.push_back(
          {PageFailure::kNumbersRunOut, book.bookID, {}, Error()});
      return false;
    }
    // Every title takes the next number, even when no record follows.
    ++count;
    BookRecord rec{count, idx,         book.bookID, allBookName[t][1],
                   {},    std::nullopt};
    for (const Match& way : ways) {
      if (hasMarker) {
        rec.link = BDUrl;
        rec.code = way[1];
      } else {
        rec.link = way[1];
      }
      book.records.push_back(
          {t, std::string(rec.link),
           rec.code ? std::optional<std::string>(*rec.code) : std::nullopt});
      if (!hook.record(rec)) {
        return false;
      }
    }
  }
  hook.bookRead(idx, book);
  return true;
}

}  // namespace

std::vector<std::string> booksOfFate(const PageHarvest& harvest,
                                     BookFate fate) {
  std::vector<std::string> ids;
  for (const HarvestedBook& book : harvest.books) {
    if (book.fate == fate) {
      ids.push_back(book.bookID);
    }
  }
  return ids;
}

bool allLeftOut(const PageHarvest& harvest) {
  return !harvest.books.empty() &&
         std::all_of(harvest.books.begin(), harvest.books.end(),
                     [](const HarvestedBook& book) {
                       return book.fate == BookFate::kLeftOut;
                     });
}

PageHarvest harvestPage(int64_t idx, const HarvestRules& rules,
                        const FetchFunction& fetch, const BookFilter& wanted,
                        RecordHook& hook, int64_t& count) {
  PageHarvest harvest;
  harvest.page = idx;
  const std::string url = listingUrl(rules, idx);
  if (Error refused = robotsRefusal(rules, url); !refused.ok()) {
    harvest.failures.push_back(
        {PageFailure::kListing, {}, url, refused, FailureKind::kOther, true});
    harvest.outcome = PageOutcome::kListingFailed;
    return harvest;
  }
  FetchResult listing = fetch(url);
  ListingReading reading = readListing(url, listing, rules);
  if (reading.kind == ListingReading::kFailed) {
    harvest.failures.push_back(
        {PageFailure::kListing, {}, url, reading.err, failureKindOf(listing)});
    harvest.outcome = PageOutcome::kListingFailed;
    return harvest;
  }
  harvest.endOfCatalogue = reading.kind == ListingReading::kEndOfCatalogue;
  if (harvest.endOfCatalogue && listing.status == 404) {
    harvest.outcome = PageOutcome::kEndOfCatalogue;  // no page at all
    return harvest;
  }
  for (std::string_view bookID : reading.bookIDs) {
    HarvestedBook& book = harvest.books.emplace_back();
    book.bookID = bookID;
  }
  if (harvest.books.empty()) {
    harvest.noBooksLink = sampleLink(listing.body);
  }
  if (harvest.endOfCatalogue) {
    harvest.outcome = PageOutcome::kEndOfCatalogue;
    return harvest;
  }
  bool recorded = false;
  bool refused = false;
  for (size_t i = 0; i < harvest.books.size(); ++i) {
    HarvestedBook& book = harvest.books[i];
    // Asked as the book comes: the filter may change with what the books
    // before it yielded.
    if (!isWanted(wanted, book.bookID)) {
      book.fate = BookFate::kLeftOut;
      continue;
    }
    const std::string dlUrl = downloadUrl(rules, book.bookID);
    // A page robots.txt disallows is not fetched; that says nothing of the
    // site's health, so the books after it are still fetched.
    if (Error err1 = robotsRefusal(rules, dlUrl); !err1.ok()) {
      book.fate = BookFate::kFailed;
      harvest.failures.push_back({PageFailure::kDownload, book.bookID, dlUrl,
                                  err1, FailureKind::kOther, true});
      refused = true;
      continue;
    }
    FetchResult dl = fetchPage(dlUrl, rules, fetch);
    if (!dl.err.ok()) {
      book.fate = BookFate::kFailed;
      harvest.failures.push_back(
          {PageFailure::kDownload, book.bookID, dlUrl, dl.err, dl.failureKind});
      for (size_t j = i + 1; j < harvest.books.size(); ++j) {
        HarvestedBook& after = harvest.books[j];
        after.fate = isWanted(wanted, after.bookID) ? BookFate::kSkipped
                                                    : BookFate::kLeftOut;
      }
      harvest.outcome =
          recorded ? PageOutcome::kHarvested : PageOutcome::kDownloadsFailed;
      return harvest;
    }
    if (!harvestBook(idx, rules, dl.body, book, harvest, hook, count)) {
      harvest.outcome = PageOutcome::kStopped;
      return harvest;
    }
    recorded = recorded || !book.records.empty();
  }
  if (refused && !recorded) {
    harvest.outcome = PageOutcome::kDownloadsFailed;
  }
  return harvest;
}
