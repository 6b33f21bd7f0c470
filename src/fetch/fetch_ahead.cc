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
  Clock::time_point notBefore;
  Clock::time_point sentAt;
  FetchResult result;
};

namespace {

// Fetched answers kept ahead, beyond those in flight, per request allowed
// in flight: enough to keep every slot busy, few enough to bound memory.
constexpr size_t kWaitingPerSlot = 2;
// The longest single wait for the engine, so that timers are seen in time.
constexpr milliseconds kLongestPoll{1000};

}  // namespace

FetchAhead::FetchAhead(TransferEngine& engine, const HarvestRules& rules,
                       int64_t first, std::optional<int64_t> last,
                       AheadSettings settings, FetchObserver& observer,
                       uint64_t seed, TimeSource time)
    : engine_(engine),
      rules_(rules),
      last_(last),
      settings_(settings),
      time_(std::move(time)),
      politeness_(settings.retry, settings.pace, observer, seed),
      limit_(settings.parallel),
      maxWaiting_(kWaitingPerSlot * static_cast<size_t>(settings.parallel)) {
  Slot first_slot;
  first_slot.url = listingUrl(rules, first);
  first_slot.listingPage = first;
  plan_.push_back(std::move(first_slot));
}

FetchAhead::~FetchAhead() {
  for (const Slot& slot : plan_) {
    if (slot.state == Slot::State::kInFlight) {
      engine_.cancel(slot.id);
    }
  }
}

FetchResult FetchAhead::fetch(const std::string& url) {
  dropUntil(url);
  if (plan_.empty()) {
    // Not an address the plan foresaw: fetched on its own.
    Slot lone;
    lone.url = url;
    plan_.push_back(std::move(lone));
  }
  for (;;) {
    dispatch();
    if (plan_.front().state == Slot::State::kDone) {
      break;
    }
    for (TransferEngine::Finished& finished : engine_.wait(untilNextEvent())) {
      absorb(std::move(finished));
    }
  }
  FetchResult result = std::move(plan_.front().result);
  plan_.pop_front();
  dispatch();
  return result;
}

// The worker left a page early: what was planned before `url` is dropped.
void FetchAhead::dropUntil(const std::string& url) {
  while (!plan_.empty() && plan_.front().url != url) {
    if (plan_.front().state == Slot::State::kInFlight) {
      engine_.cancel(plan_.front().id);
      --inFlight_;
    }
    plan_.pop_front();
  }
}

// Sends what may be sent: first the next listing page, whose answer tells
// what follows it, then the rest in plan order. No more than the limit in
// flight, no more answers kept than maxWaiting_ (the worker's next one and
// that listing page excepted), and each start as the pace allows.
void FetchAhead::dispatch() {
  const Clock::time_point now = time_.now();
  paceReady_.reset();
  // The first listing page after the worker's next answer: one page ahead
  // at most, so that the pages kept stay bounded.
  auto listing =
      std::find_if(plan_.empty() ? plan_.end() : plan_.begin() + 1, plan_.end(),
                   [](const Slot& s) { return s.listingPage.has_value(); });
  if (listing != plan_.end() && !send(*listing, now)) {
    return;
  }
  size_t kept = 0;
  for (size_t i = 0; i < plan_.size() && inFlight_ < limit_; ++i) {
    Slot& slot = plan_[i];
    if (slot.state == Slot::State::kDone ||
        slot.state == Slot::State::kInFlight) {
      ++kept;
      continue;
    }
    if (i > 0 && kept >= maxWaiting_ + static_cast<size_t>(limit_)) {
      break;
    }
    if (!send(slot, now)) {
      break;
    }
    kept += slot.state == Slot::State::kInFlight ? 1 : 0;
  }
}

// Starts `slot` if it waits to be sent, is due and a request may go now.
// False when the pace holds every start back.
bool FetchAhead::send(Slot& slot, Clock::time_point now) {
  const bool due =
      slot.state == Slot::State::kPlanned ||
      (slot.state == Slot::State::kWaiting && slot.notBefore <= now);
  if (!due || inFlight_ >= limit_) {
    return true;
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
  ++slot.attempt;
  ++inFlight_;
  engine_.start(slot.id, slot.url);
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
  if (it->state == Slot::State::kDone && it->listingPage) {
    planAfterListing(static_cast<size_t>(it - plan_.begin()));
  }
}

// Decides what an answer means: a retry later, or the slot's result; and
// what it says about the site's load.
void FetchAhead::judge(Slot& slot, FetchResult result) {
  const Clock::time_point now = time_.now();
  Politeness::Verdict verdict = politeness_.judge(
      slot.url, result, slot.attempt,
      std::chrono::duration_cast<milliseconds>(now - slot.sentAt));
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
  const bool isPage =
      got.err.ok() && !(rules_.failOnErrorStatus && got.status >= 400);
  std::vector<Slot> books;
  if (isPage) {
    for (std::string_view bookID :
         readListing(listing.url, got, rules_).bookIDs) {
      Slot book;
      book.url = downloadUrl(rules_, bookID);
      books.push_back(std::move(book));
    }
  }
  const bool catalogueEnds = rules_.endAtMissingPage &&
                             (got.status == 404 || (isPage && books.empty()));
  plan_.insert(plan_.begin() + static_cast<std::ptrdiff_t>(index) + 1,
               std::make_move_iterator(books.begin()),
               std::make_move_iterator(books.end()));
  if (catalogueEnds || (last_ && page >= *last_) || page == INT64_MAX) {
    return;
  }
  Slot next;
  next.url = listingUrl(rules_, page + 1);
  next.listingPage = page + 1;
  plan_.push_back(std::move(next));
}
