#include "run/checkpoint_home.h"

#include <chrono>
#include <utility>

#include "run/store_books.h"

namespace {

ContinuePoint failed(Error err) {
  ContinuePoint out;
  out.err = std::move(err);
  return out;
}

ContinuePoint misfit(const std::string& text) {
  ContinuePoint out;
  out.err = Error(text);
  out.misfit = true;
  return out;
}

// What `loaded`, read from `name`, gives to continue from: a file that is
// there but holds no checkpoint of ours does not fit.
ContinuePoint continueFrom(const LoadedCheckpoint& loaded) {
  if (loaded.err.ok() || loaded.err.isEof()) {
    ContinuePoint out;
    out.cp = loaded.cp;
    out.err = loaded.err;
    return out;
  }
  return loaded.foreign ? misfit("--continue: " + loaded.err.text())
                        : failed(loaded.err);
}

std::string inStoreSaid(const std::string& path) {
  return "--continue: " + path +
         " says that its run keeps its checkpoint in a store";
}

constexpr std::string_view kSameDb = ": give the same --db as that run";

// A page's checkpoint is made the newest durably at most this often.
constexpr std::chrono::seconds kRenameSyncInterval{1};

class FileHome : public CheckpointHome {
 public:
  FileHome(std::string path, bool keeps)
      : path_(std::move(path)), keeps_(keeps) {}

  ContinuePoint load() override {
    LoadedCheckpoint loaded = loadCheckpoint(path_);
    if (loaded.err.ok() && loaded.cp.inStore) {
      return misfit(inStoreSaid(path_) + std::string(kSameDb));
    }
    loaded_ = loaded.err.ok();
    return continueFrom(loaded);
  }
  Error start(const Checkpoint& cp) override {
    if (!keeps_) {
      return Error();
    }
    Error err = removeStaleTemporaries(path_);
    return err.ok() && !loaded_ ? saveCheckpoint(path_, cp) : err;
  }
  // A page's checkpoint names records already durable, and its own bytes
  // are synced before it replaces the last: a power loss leaves the one
  // before or this one. That it is the newest needs the folder synced,
  // done at most once a second: what --continue does again after a power
  // loss is at most that second of pages.
  Error commitPage(const Checkpoint& cp, const PageHarvest&) override {
    if (!keeps_) {
      return Error();
    }
    const auto now = std::chrono::steady_clock::now();
    const bool due = now - lastRenameSync_ >= kRenameSyncInterval;
    Error err =
        saveCheckpoint(path_, cp, due ? RenameSync::kNow : RenameSync::kLater);
    if (err.ok() && due) {
      lastRenameSync_ = now;
    }
    return err;
  }
  Error rewind(const Checkpoint& cp) override {
    return keeps_ ? saveCheckpoint(path_, cp) : Error();
  }
  std::vector<Error> finish() override {
    Error err = keeps_ ? removeCheckpoint(path_) : Error();
    return err.ok() ? std::vector<Error>{} : std::vector<Error>{err};
  }
  bool needsEachPage() const override { return false; }
  bool inStore() const override { return false; }

 private:
  const std::string path_;
  const bool keeps_;
  bool loaded_ = false;  // the run goes on from the file's checkpoint
  std::chrono::steady_clock::time_point lastRenameSync_;
};

class StoreHome : public CheckpointHome {
 public:
  StoreHome(std::string path, bool keeps, StorePlace place)
      : path_(std::move(path)), keeps_(keeps), place_(std::move(place)) {}

  // The file holds where the run began; when it says so, the store holds
  // where it got to. A run that kept its checkpoint in the file goes on
  // from it, and keeps it in the store from now on.
  ContinuePoint load() override {
    LoadedCheckpoint loaded = loadCheckpoint(path_);
    if (!loaded.err.ok() || !loaded.cp.inStore) {
      return continueFrom(loaded);
    }
    CatalogueStore& store = place_.store;
    ResumeState kept = store.resume(place_.runKey);
    if (!kept.err.ok()) {
      return failed(kept.err.err);
    }
    if (!kept.state) {
      // Kept under the output's path: moved since, it is another run's.
      std::string held;
      for (const std::string& key : kept.otherRuns) {
        held += (held.empty() ? "" : ", ") + key;
      }
      return misfit(inStoreSaid(path_) + ", and " + place_.db +
                    " holds none for " +
                    (held.empty() ? place_.output + std::string(kSameDb)
                                  : place_.runKey + " but for " + held +
                                        ": continue an output where its run "
                                        "left it"));
    }
    LoadedCheckpoint stored = checkpointFromText(*kept.state, place_.db);
    Error counts =
        stored.err.ok() ? checkpointCountsMisfit(stored.cp) : Error();
    if (!counts.ok()) {
      return failed(Error(place_.db + " is damaged (runs.resume of " +
                          place_.runKey + " " + counts.text() +
                          "); left unchanged"));
    }
    fromStore_ = stored.err.ok();
    return continueFrom(stored);
  }
  // The store first, then the file that says the store keeps it: a crash
  // between the two leaves the file as it was.
  Error start(const Checkpoint& cp) override {
    if (fromStore_) {
      return removeStaleTemporaries(path_);
    }
    Error err =
        place_.store.startRun(place_.runKey, place_.kind, checkpointText(cp))
            .err;
    if (!err.ok() || !keeps_) {
      return err;
    }
    err = removeStaleTemporaries(path_);
    return err.ok() ? saveCheckpoint(path_, cp) : err;
  }
  // One transaction: the page's books and records with the checkpoint. The
  // file keeps saying that the store has it: a second copy would cost a
  // file a page for nothing.
  Error commitPage(const Checkpoint& cp, const PageHarvest& harvest) override {
    return place_.store
        .putPage(place_.runKey, storedPage(place_.site, harvest),
                 checkpointText(cp))
        .err.err;
  }
  Error rewind(const Checkpoint& cp) override {
    return place_.store.saveResume(place_.runKey, checkpointText(cp)).err;
  }
  std::vector<Error> finish() override {
    std::vector<Error> errs;
    if (Error err = keeps_ ? removeCheckpoint(path_) : Error(); !err.ok()) {
      errs.push_back(err);
    }
    if (StoreError err = place_.store.finishRun(place_.runKey); !err.ok()) {
      errs.push_back(err.err);
    }
    return errs;
  }
  bool needsEachPage() const override { return true; }
  bool inStore() const override { return true; }

 private:
  const std::string path_;
  const bool keeps_;
  StorePlace place_;
  bool fromStore_ = false;  // the run goes on from the store's checkpoint
};

}  // namespace

std::unique_ptr<CheckpointHome> fileHome(std::string path, bool keeps) {
  return std::make_unique<FileHome>(std::move(path), keeps);
}

std::unique_ptr<CheckpointHome> storeHome(std::string path, bool keeps,
                                          StorePlace place) {
  return std::make_unique<StoreHome>(std::move(path), keeps, std::move(place));
}
