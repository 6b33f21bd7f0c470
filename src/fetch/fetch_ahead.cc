#include "fetch/fetch_ahead.h"

#include <algorithm>

using std::chrono::milliseconds;

struct FetchAhead::Slot {
  enum class State {
    kPlanned,   // not sent yet
    kWaiting,   // waiting to be sent again, from notBefore on
    kInFlight,  // under way as `id`
    kDone,      // answered, waiting for the worker
  };
  std::string url;
  std::optional<int64_t> listingPage;  // set for a listing page
  State state = State::kPlanned;
  int attempt = 0;  // sends so far
  uint64_t id = 0;
  size_t allowed = 0;  // kInFlight: the body it may hold
  Clock::time_point notBefore;
  Clock::time_point sentAt;
  FetchResult result;
};

namespace {

// The longest single wait for the engine, so that timers are seen in time.
constexpr milliseconds kLongestPoll{1000};

}  // namespace

FetchAhead::FetchAhead(TransferEngine& engine, AheadSite site, int64_t first,
                       std::optional<int64_t> last, AheadSettings settings,
                       FetchObserver& observer, uint64_t seed, TimeSource time)
    : engine_(engine),
      site_(std::move(site)),
      last_(last),
      settings_(settings),
      time_(std::move(time)),
      politeness_(settings.retry, settings.pace, observer, seed),
      limit_(settings.parallel),
      // With a last page the listing pages are known to be asked for: they
      // go out together from the first round trip, taken to be light until
      // one shows otherwise. Without one, page 1 alone tells what follows.
      lightListings_(last.has_value()) {
  planListing(first);
}

FetchAhead::~FetchAhead() {
  for (const Slot& slot : plan_) {
    if (slot.state == Slot::State::kInFlight) {
      engine_.cancel(slot.id);
    }
  }
}

FetchResult FetchAhead::fetch(const std::string& url) {
  passRefused(url);
  if (std::any_of(plan_.begin(), plan_.end(),
                  [&](const Slot& s) { return s.url == url; })) {
    dropUntil(url);
    goingAhead_ = true;
  } else {
    // Not an address the plan foresaw (a book of a listing page too heavy
    // to search twice): fetched on its own, the plan kept.
    Slot lone;
    lone.url = url;
    plan_.push_front(std::move(lone));
  }
  // Only now may the answer grow past its allowance: until the worker asks
  // for it, the worker still holds its last answers, as one at a time it
  // would not.
  headAsked_ = true;
  // The answer may have come while the worker read the one before, and
  // others with it: those are taken in, and their places in the flight
  // filled, before the worker spends its time on this one.
  if (inFlight_ > 0 && plan_.front().state == Slot::State::kDone) {
    takeIn(milliseconds(0));
  }
  for (;;) {
    dispatch();
    if (plan_.front().state == Slot::State::kDone) {
      break;
    }
    takeIn(untilNextEvent());
  }
  FetchResult result = std::move(plan_.front().result);
  plan_.pop_front();
  headAsked_ = false;
  dispatch();
  return result;
}

void FetchAhead::takeIn(milliseconds wait) {
  for (TransferEngine::Finished& finished : engine_.wait(wait)) {
    absorb(std::move(finished));
  }
}

bool FetchAhead::mayFetch(const std::string& url) const {
  return !site_.mayFetch || site_.mayFetch(url);
}

// The worker asks for `url` past the addresses robots.txt disallows, which
// it does not ask for: they leave the plan, and a listing page among them
// plans the next one, as its answer would have (unless the range or the
// numbers end there).
void FetchAhead::passRefused(const std::string& url) {
  while (!plan_.empty() && plan_.front().url != url &&
         !mayFetch(plan_.front().url)) {
    const std::optional<int64_t> page = plan_.front().listingPage;
    drop(0);
    if (page && !(last_ && *page >= *last_) && *page != INT64_MAX &&
        *page >= plannedThrough_) {
      planListing(*page + 1);
    }
  }
}

// The worker left a page early: what was planned before `url` is dropped.
void FetchAhead::dropUntil(const std::string& url) {
  while (!plan_.empty() && plan_.front().url != url) {
    drop(0);
  }
}

void FetchAhead::drop(size_t index) {
  Slot& slot = plan_[index];
  if (slot.state == Slot::State::kInFlight) {
    engine_.cancel(slot.id);
    --inFlight_;
  }
  plan_.erase(plan_.begin() + static_cast<std::ptrdiff_t>(index));
}

// What a fetch ahead may hold at first: a share of the budget that leaves
// room for the answers kept while the others are under way.
size_t FetchAhead::firstAllowance() const {
  return std::max<size_t>(1, settings_.memoryBudget /
                                 (2 * static_cast<size_t>(settings_.parallel)));
}

// The answer the worker waits for may grow to the client's cap.
void FetchAhead::favourHead() {
  if (plan_.empty() || !headAsked_) {
    return;
  }
  Slot& head = plan_.front();
  if (head.state == Slot::State::kInFlight &&
      head.allowed != TransferEngine::Unbounded) {
    head.allowed = TransferEngine::Unbounded;
    engine_.allow(head.id, head.allowed);
  }
}

// Fetches paused at their allowance get more while the budget has room,
// those the worker needs sooner first.
void FetchAhead::growPaused() {
  for (size_t i : aheadInFlight_) {
    const size_t room =
        held_ < settings_.memoryBudget ? settings_.memoryBudget - held_ : 0;
    Slot& slot = plan_[i];
    if (room == 0 || !engine_.paused(slot.id)) {
      continue;
    }
    // No fetch ahead grows past a quarter of the budget: a text that grows
    // is copied, so for a moment it takes twice its size.
    const size_t most = std::max(slot.allowed, settings_.memoryBudget / 4);
    const size_t more = std::min({room, slot.allowed, most - slot.allowed});
    if (more == 0) {
      continue;
    }
    slot.allowed += more;
    held_ += more;
    engine_.allow(slot.id, slot.allowed);
  }
}

// The worker's next answer is due but every request allowed in flight is
// taken: the last paused fetch goes back to the plan, or the harvest could
// wait for ever on fetches that wait for it.
bool FetchAhead::evictForHead() {
  for (size_t i = plan_.size(); i-- > 1;) {
    Slot& slot = plan_[i];
    if (slot.state == Slot::State::kInFlight && engine_.paused(slot.id)) {
      engine_.cancel(slot.id);
      --inFlight_;
      --slot.attempt;
      slot.state = Slot::State::kPlanned;
      slot.allowed = 0;
      return true;
    }
  }
  return false;
}

// A response the worker does not take as a page, as it judges it.
bool FetchAhead::isFailure(const std::string& url,
                           const FetchResult& result) const {
  return site_.isFailure(url, result);
}

// The download page at `index` failed: the worker leaves its listing page
// there, so the rest of that page is dropped now.
void FetchAhead::dropRestOfPage(size_t index) {
  while (index + 1 < plan_.size() && !plan_[index + 1].listingPage) {
    drop(index + 1);
  }
}

// Sends what may be sent, as far ahead as it takes to keep the limit in
// flight: the answer the worker waits for, then listing pages ahead while
// the download pages known to come are fewer than two flights' worth (they
// tell what follows them, a round trip later), then the rest in plan order.
// An open-ended run learns of each listing page only from the one before,
// so its next one always goes first. None beyond the memory budget, and
// each start as the pace allows.
void FetchAhead::dispatch() {
  const Clock::time_point now = time_.now();
  paceReady_.reset();
  favourHead();
  const size_t books = survey();
  growPaused();
  if (headAsked_ && inFlight_ >= limit_ && due(plan_.front(), now)) {
    evictForHead();
  }
  if (headAsked_ && !send(plan_.front(), true, now)) {
    return;
  }
  if (!goingAhead_) {
    return;
  }
  const size_t wanted = 2 * static_cast<size_t>(limit_);
  while (inFlight_ < limit_) {
    if (last_ && books >= wanted) {
      break;
    }
    auto listing = std::find_if(
        plan_.begin() + (headAsked_ ? 1 : 0), plan_.end(), [](const Slot& s) {
          return s.listingPage && s.state == Slot::State::kPlanned;
        });
    if (listing == plan_.end()) {
      if (!last_ || plannedThrough_ >= *last_ || !lightListings_) {
        break;
      }
      planListing(plannedThrough_ + 1);
      listing = plan_.end() - 1;
    }
    if (!send(*listing, false, now)) {
      return;
    }
    if (listing->state != Slot::State::kInFlight) {
      break;  // held back: the budget, or a heavy page
    }
  }
  for (size_t i = 0; i < plan_.size() && inFlight_ < limit_; ++i) {
    if (!send(plan_[i], i == 0 && headAsked_, now)) {
      break;
    }
  }
}

// Counts, in one pass over the plan, what dispatch goes by: the bytes the
// budget holds (held_), the first retry due (retryAt_), the fetches ahead
// under way (aheadInFlight_), and the download pages planned and not under
// way, which it returns.
size_t FetchAhead::survey() {
  held_ = 0;
  retryAt_.reset();
  aheadInFlight_.clear();
  size_t books = 0;
  for (size_t i = 0; i < plan_.size(); ++i) {
    const Slot& slot = plan_[i];
    const bool counted = i > 0 || !headAsked_;
    switch (slot.state) {
      case Slot::State::kInFlight:
        if (counted) {
          held_ += slot.allowed;
          aheadInFlight_.push_back(i);
        }
        break;
      case Slot::State::kDone:
        held_ += counted ? slot.result.body.size() : 0;
        break;
      case Slot::State::kWaiting:
        if (!retryAt_ || slot.notBefore < *retryAt_) {
          retryAt_ = slot.notBefore;
        }
        [[fallthrough]];
      case Slot::State::kPlanned:
        books += slot.listingPage ? 0 : 1;
        break;
    }
  }
  return books;
}

void FetchAhead::planListing(int64_t page) {
  Slot next;
  next.url = site_.listingUrl(page);
  next.listingPage = page;
  plan_.push_back(std::move(next));
  plannedThrough_ = page;
}

bool FetchAhead::due(const Slot& slot, Clock::time_point now) {
  return slot.state == Slot::State::kPlanned ||
         (slot.state == Slot::State::kWaiting && slot.notBefore <= now);
}

// Starts `slot` if it waits to be sent, is due, a request may go now and,
// unless it is the worker's next, the budget has room for it. False when
// the pace holds every start back.
bool FetchAhead::send(Slot& slot, bool head, Clock::time_point now) {
  if (!due(slot, now) || inFlight_ >= limit_) {
    return true;
  }
  // The worker asks for no address that robots.txt disallows.
  if (!head && !mayFetch(slot.url)) {
    return true;
  }
  // A retry takes the first start the pace allows at its time, as the
  // wait told for it says; a first send may not take that start away.
  const milliseconds gap = politeness_.pacer().longestGap();
  if (slot.state == Slot::State::kPlanned && retryAt_ && gap.count() > 0 &&
      now + gap > *retryAt_) {
    return true;
  }
  // Listing pages go ahead only once one has come and shown that they fit
  // a fetch's first allowance. Heavier ones would pause ahead anyway, while
  // the server spends its time making them instead of the pages the worker
  // waits for: they go when asked for.
  if (!head && slot.listingPage && !lightListings_) {
    return true;
  }
  size_t allowed = TransferEngine::Unbounded;
  if (!head) {
    allowed = firstAllowance();
    if (held_ + allowed > settings_.memoryBudget) {
      return true;  // no room: it waits until answers are taken
    }
    held_ += allowed;
  }
  milliseconds wait = politeness_.pacer().waitAt(now);
  if (wait.count() > 0) {
    paceReady_ = now + wait;
    return false;
  }
  politeness_.pacer().started(now);
  slot.state = Slot::State::kInFlight;
  slot.id = nextId_++;
  slot.sentAt = now;
  slot.allowed = allowed;
  ++slot.attempt;
  ++inFlight_;
  engine_.start(slot.id, slot.url, allowed);
  return true;
}

milliseconds FetchAhead::untilNextEvent() const {
  const Clock::time_point now = time_.now();
  milliseconds wait = kLongestPoll;
  auto sooner = [&](Clock::time_point at) {
    wait = std::min(wait, std::max(milliseconds(0),
                                   std::chrono::ceil<milliseconds>(at - now)));
  };
  if (paceReady_) {
    sooner(*paceReady_);
  }
  for (const Slot& slot : plan_) {
    if (slot.state == Slot::State::kWaiting) {
      sooner(slot.notBefore);
    }
  }
  return wait;
}

void FetchAhead::absorb(TransferEngine::Finished finished) {
  auto it = std::find_if(plan_.begin(), plan_.end(), [&](const Slot& s) {
    return s.state == Slot::State::kInFlight && s.id == finished.id;
  });
  if (it == plan_.end()) {
    return;  // dropped meanwhile
  }
  --inFlight_;
  judge(*it, std::move(finished.result));
  if (it->state != Slot::State::kDone) {
    return;
  }
  const auto index = static_cast<size_t>(it - plan_.begin());
  if (it->listingPage) {
    planAfterListing(index);
  } else if (isFailure(it->url, it->result)) {
    dropRestOfPage(index);
  }
}

// Decides what an answer means: a retry later, or the slot's result; and
// what it says about the site's load.
void FetchAhead::judge(Slot& slot, FetchResult result) {
  const Clock::time_point now = time_.now();
  Politeness::Verdict verdict = politeness_.judge(
      slot.url, result, slot.attempt,
      std::chrono::duration_cast<milliseconds>(now - slot.sentAt), now);
  adjustParallel(verdict.throttled);
  if (verdict.retryIn) {
    slot.state = Slot::State::kWaiting;
    slot.notBefore = now + *verdict.retryIn;
    return;
  }
  slot.state = Slot::State::kDone;
  slot.result = std::move(result);
}

// A throttle halves the requests in flight, down to one; each run of
// Pacer::RecoverAfter other answers doubles them again, up to the setting.
void FetchAhead::adjustParallel(bool throttled) {
  if (throttled) {
    successes_ = 0;
    if (limit_ > 1) {
      ++slowSteps_;
    }
  } else if (slowSteps_ > 0 && ++successes_ >= Pacer::RecoverAfter) {
    successes_ = 0;
    --slowSteps_;
  }
  limit_ = std::max(1, settings_.parallel >> slowSteps_);
}

// A listing page has come: its books' download pages follow it in the
// plan, then the next listing page, unless the range or the catalogue ends
// there.
void FetchAhead::planAfterListing(size_t index) {
  const Slot& listing = plan_[index];
  const int64_t page = *listing.listingPage;
  const FetchResult& got = listing.result;
  lightListings_ = got.body.size() <= firstAllowance();
  // The books of a listing page heavier than a fetch's first allowance are
  // not planned: the search the worker makes of it again would cost more
  // than their requests ahead win, and they go one at a time as it asks.
  std::vector<Slot> books;
  bool catalogueEnds = false;
  if (lightListings_ || got.status == 404) {
    ListingPlan next = site_.afterListing(listing.url, got);
    catalogueEnds = next.catalogueEnds;
    for (std::string& url : next.downloads) {
      Slot book;
      book.url = std::move(url);
      books.push_back(std::move(book));
    }
  }
  // Not for no books: libstdc++'s deque moves the elements before the place
  // onto themselves for an empty range, and a string moved onto itself is
  // left empty.
  if (!books.empty()) {
    plan_.insert(plan_.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                 std::make_move_iterator(books.begin()),
                 std::make_move_iterator(books.end()));
  }
  // Nothing is planned past a page that ends the catalogue, nor twice.
  if (catalogueEnds || (last_ && page >= *last_) || page == INT64_MAX ||
      page < plannedThrough_) {
    return;
  }
  planListing(page + 1);
}
