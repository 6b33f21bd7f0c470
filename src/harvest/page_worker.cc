#include "harvest/page_worker.h"

#include "harvest/regexp_data.h"

namespace {

// Fetches `url`; a response the rules do not take as a page becomes a
// failure.
FetchResult fetchPage(const std::string& url, const HarvestRules& rules,
                      const FetchFunction& fetch) {
  FetchResult got = fetch(url);
  if (Error err = statusFailure(url, got, rules); !err.ok()) {
    got.err = err;
  }
  return got;
}

// Tells `sink` the records of one book's download page, setting
// `recorded` when it took one; false when the sink stopped the harvest.
bool harvestBook(int64_t idx, const HarvestRules& rules,
                 std::string_view bookID, std::string_view dlResult,
                 PageSink& sink, int64_t& count, bool& recorded) {
  std::vector<Match> allBookName = regexpData(dlResult, bookNameRule);
  std::vector<Match> allCTUrl = regexpData(dlResult, CTUrlRule);
  std::vector<Match> allPsd = regexpData(dlResult, psdRule);
  // The marker decides once for the whole page: codes with it, links
  // without it.
  const bool hasMarker = dlResult.find(KeyMarker) != std::string_view::npos;
  const std::string BDUrl = keyUrl(rules, bookID);
  std::vector<std::string_view> titles;
  for (const Match& tmpBookName : allBookName) {
    titles.push_back(tmpBookName[1]);
  }
  sink.bookRead(idx, bookID, titles, count == INT64_MAX ? count : count + 1);

  bool any = false;
  for (const Match& tmpBookName : allBookName) {
    if (count == INT64_MAX) {
      sink.numbersRunOut(idx, bookID);
      return false;
    }
    // Every title takes the next number, even when no record follows.
    ++count;
    BookRecord rec{count, idx, bookID, tmpBookName[1], {}, std::nullopt};
    const std::vector<Match>& ways = hasMarker ? allPsd : allCTUrl;
    for (const Match& way : ways) {
      if (hasMarker) {
        rec.link = BDUrl;
        rec.code = way[1];
      } else {
        rec.link = way[1];
      }
      any = true;
      if (!sink.record(rec)) {
        return false;
      }
      recorded = true;
    }
  }
  if (!any) {
    sink.noRecord(idx, bookID);
  }
  return true;
}

}  // namespace

PageOutcome harvestPage(int64_t idx, const HarvestRules& rules,
                        const FetchFunction& fetch, PageSink& sink,
                        int64_t& count) {
  if (!sink.beginPage(idx)) {
    return PageOutcome::kSkipped;
  }
  // The page ends on every way out, as the sink's file must be closed.
  struct PageEnd {
    PageSink& sink;
    int64_t idx;
    ~PageEnd() { sink.endPage(idx); }
  } pageEnd{sink, idx};

  const std::string url = listingUrl(rules, idx);
  FetchResult listing = fetch(url);
  ListingReading reading = readListing(url, listing, rules);
  if (reading.kind == ListingReading::kFailed) {
    sink.listingFailed(idx, url, reading.err);
    return PageOutcome::kListingFailed;
  }
  const bool atEnd = reading.kind == ListingReading::kEndOfCatalogue;
  if (atEnd && listing.status == 404) {
    return PageOutcome::kEndOfCatalogue;  // no page at all
  }
  const std::vector<std::string_view>& allID = reading.bookIDs;
  bool recorded = false;
  sink.booksListed(idx, allID);
  if (allID.empty()) {
    sink.noBooks(idx, sampleLink(listing.body), atEnd);
  }
  if (atEnd) {
    return PageOutcome::kEndOfCatalogue;
  }
  for (size_t i = 0; i < allID.size(); ++i) {
    const std::string_view bookID = allID[i];
    if (!sink.wantBook(idx, bookID)) {
      continue;
    }
    const std::string dlUrl = downloadUrl(rules, bookID);
    FetchResult dl = fetchPage(dlUrl, rules, fetch);
    if (!dl.err.ok()) {
      sink.downloadFailed(idx, bookID, dlUrl, dl.err);
      std::vector<std::string_view> skipped;
      for (size_t j = i + 1; j < allID.size(); ++j) {
        if (sink.wantBook(idx, allID[j])) {
          skipped.push_back(allID[j]);
        }
      }
      if (!skipped.empty()) {
        sink.booksSkipped(idx, skipped);
      }
      return recorded ? PageOutcome::kHarvested : PageOutcome::kDownloadsFailed;
    }
    if (!harvestBook(idx, rules, bookID, dl.body, sink, count, recorded)) {
      return PageOutcome::kStopped;
    }
  }
  return PageOutcome::kHarvested;
}
