#include "output/atom_feed.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/percent_codec.h"
#include "output/document_out.h"
#include "output/markup_text.h"

namespace {

// The date of the tag URIs: fixed, so an id never changes.
constexpr std::string_view kTagDate = "2026";

// A book of the feed, its entry made.
struct FeedBook {
  int64_t firstRun = 0;
  int64_t place = 0;  // in the site's order, from 0
  std::string entry;
};

// True when `a` comes before `b` in the feed: first seen by a later run,
// or by the same one and earlier in the site's order.
bool newer(const FeedBook& a, const FeedBook& b) {
  return a.firstRun != b.firstRun ? a.firstRun > b.firstRun : a.place < b.place;
}

// "books.example" of "https://books.example:8443": the site's host, the
// authority of its tag URIs.
std::string hostOf(std::string_view site) {
  if (size_t at = site.find("://"); at != std::string_view::npos) {
    site.remove_prefix(at + 3);
  }
  site = site.substr(0, site.find('/'));
  const size_t bracket = site.rfind(']');
  const size_t colon = site.rfind(':');
  if (colon != std::string_view::npos &&
      (bracket == std::string_view::npos || colon > bracket)) {
    site = site.substr(0, colon);
  }
  return toLower(site);
}

// RFC 3339 of a stored time stamp, UTC "YYYY-MM-DD HH:MM:SS".
std::string atomTime(std::string_view stamp) {
  std::string out(stamp);
  if (out.size() > 10 && out[10] == ' ') {
    out[10] = 'T';
  }
  return out + "Z";
}

class AtomFeed : public RecordSink {
 public:
  AtomFeed(int fd, const std::string& name) : out_(fd, name) {}

  Error begin(const CatalogueHead& head) override {
    site_ = head.site;
    host_ = hostOf(head.site);
    latestUpdate_ = head.latestUpdate;
    since_ = head.since;
    return Error();
  }

  Error write(const BookRecord& rec, const RecordFacts& facts) override {
    if (!open_ || rec.bookID != bookID_) {
      closeBook();
      open_ = true;
      bookID_.assign(rec.bookID);
      firstRun_ = facts.firstRun;
      place_ = nextPlace_++;
      firstSeen_.assign(facts.firstSeen);
      titles_.clear();
      titleOfWay_.clear();
      ways_.clear();
      latestSeen_ = std::max(latestSeen_, firstSeen_);
      // A book older than every one of a full feed is not read further.
      wanted_ = !since_.empty() || kept_.size() < kFeedNewestBooks ||
                newer(FeedBook{firstRun_, place_, ""}, kept_.front());
    }
    if (!wanted_) {
      return Error();
    }
    std::string title(facts.readerTitle);
    // A book's records come by title, then way.
    if (titles_.empty() || titles_.back() != title) {
      titles_.push_back(std::move(title));
    }
    titleOfWay_.push_back(titles_.size() - 1);
    std::string way;
    appendWayHtml(rec, facts.url, way);
    ways_.push_back(std::move(way));
    return Error();
  }

  Error end() override {
    closeBook();
    std::sort(kept_.begin(), kept_.end(), newer);
    std::string updated = !latestUpdate_.empty() ? latestUpdate_
                          : !latestSeen_.empty() ? latestSeen_
                          : !since_.empty()      ? since_ + " 00:00:00"
                                                 : "1970-01-01 00:00:00";
    std::string& text = out_.text();
    text +=
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n";
    text += "  <id>tag:" + markupText(host_) + "," + std::string(kTagDate) +
            ":catalogue</id>\n";
    text += "  <title>New books of " + markupText(site_) + "</title>\n";
    text += "  <updated>" + markupText(atomTime(updated)) + "</updated>\n";
    text += "  <author><name>" + markupText(site_) + "</name></author>\n";
    text += "  <link href=\"" + markupText(site_) + "/\"/>\n";
    text += "  <generator>booklist</generator>\n";
    for (const FeedBook& book : kept_) {
      text += book.entry;
      Error err = out_.flushIfFull();
      if (!err.ok()) {
        return err;
      }
    }
    text += "</feed>\n";
    return out_.flush();
  }

 private:
  // Makes the entry of the book whose records were written last, and
  // keeps it when it is among the feed's.
  void closeBook() {
    if (!open_ || !wanted_) {
      open_ = false;
      return;
    }
    open_ = false;
    FeedBook book{firstRun_, place_, ""};
    std::string title;
    for (const std::string& t : titles_) {
      title += (title.empty() ? "" : " / ") + t;
    }
    std::string html = "<ul>";
    for (size_t i = 0; i < ways_.size(); ++i) {
      html += "<li>";
      if (titles_.size() > 1) {
        appendMarkupText(titles_[titleOfWay_[i]], html);
        html += ": ";
      }
      html += ways_[i] + "</li>";
    }
    html += "</ul>";
    std::string& entry = book.entry;
    entry += "  <entry>\n    <id>tag:" + markupText(host_) + "," +
             std::string(kTagDate) + ":book/" +
             markupText(percentEncode(bookID_, isUnreserved)) + "</id>\n";
    entry += "    <title>" + markupText(title) + "</title>\n";
    entry +=
        "    <updated>" + markupText(atomTime(firstSeen_)) + "</updated>\n";
    entry += "    <content type=\"html\">" + markupText(html) +
             "</content>\n  </entry>\n";
    kept_.push_back(std::move(book));
    std::push_heap(kept_.begin(), kept_.end(), newer);
    if (since_.empty() && kept_.size() > kFeedNewestBooks) {
      std::pop_heap(kept_.begin(), kept_.end(), newer);
      kept_.pop_back();
    }
  }

  DocumentOut out_;
  std::string site_;
  std::string host_;
  std::string latestUpdate_;
  std::string since_;
  std::string latestSeen_;  // the latest first sighting of a book
  // The book whose records are being written.
  bool open_ = false;
  std::string bookID_;
  int64_t firstRun_ = 0;
  std::string firstSeen_;
  std::vector<std::string> titles_;
  std::vector<size_t> titleOfWay_;  // per way, into titles_
  std::vector<std::string> ways_;   // as HTML
  int64_t place_ = 0;               // the book's, in the site's order
  bool wanted_ = false;             // it may be among the feed's books
  int64_t nextPlace_ = 0;
  // The books of the feed so far: a heap (by newer) whose front, the
  // oldest, leaves first when a newer one comes.
  std::vector<FeedBook> kept_;
};

}  // namespace

std::unique_ptr<RecordSink> atomFeed(int fd, const std::string& name) {
  return std::make_unique<AtomFeed>(fd, name);
}
