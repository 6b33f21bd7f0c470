#include "run/checkpoint_home.h"

#include <utility>

#include "run/store_books.h"

namespace {

class FileHome : public CheckpointHome {
 public:
  FileHome(std::string path, bool keeps)
      : path_(std::move(path)), keeps_(keeps) {}

  Error commitPage(const Checkpoint& cp, const PageHarvest&) override {
    return keeps_ ? saveCheckpoint(path_, cp) : Error();
  }
  Error rewind(const Checkpoint& cp) override {
    return keeps_ ? saveCheckpoint(path_, cp) : Error();
  }
  std::vector<Error> finish() override {
    Error err = removeCheckpoint(path_);
    return err.ok() ? std::vector<Error>{} : std::vector<Error>{err};
  }
  bool inStore() const override { return false; }

 private:
  const std::string path_;
  const bool keeps_;
};

class StoreHome : public CheckpointHome {
 public:
  StoreHome(std::string path, CatalogueStore& store, std::string runKey,
            std::string site)
      : path_(std::move(path)),
        store_(store),
        runKey_(std::move(runKey)),
        site_(std::move(site)) {}

  // One transaction: the page's books and records with the checkpoint. The
  // file keeps saying that the store has it: a second copy would cost a
  // file a page for nothing.
  Error commitPage(const Checkpoint& cp, const PageHarvest& harvest) override {
    return store_
        .putPage(runKey_, storedPage(site_, harvest), checkpointText(cp))
        .err.err;
  }
  Error rewind(const Checkpoint& cp) override {
    return store_.saveResume(runKey_, checkpointText(cp)).err;
  }
  std::vector<Error> finish() override {
    std::vector<Error> errs;
    if (Error err = removeCheckpoint(path_); !err.ok()) {
      errs.push_back(err);
    }
    if (StoreError err = store_.finishRun(runKey_); !err.ok()) {
      errs.push_back(err.err);
    }
    return errs;
  }
  bool inStore() const override { return true; }

 private:
  const std::string path_;
  CatalogueStore& store_;
  const std::string runKey_;
  const std::string site_;
};

}  // namespace

std::unique_ptr<CheckpointHome> fileHome(std::string path, bool keeps) {
  return std::make_unique<FileHome>(std::move(path), keeps);
}

std::unique_ptr<CheckpointHome> storeHome(std::string path,
                                          CatalogueStore& store,
                                          std::string runKey,
                                          std::string site) {
  return std::make_unique<StoreHome>(std::move(path), store, std::move(runKey),
                                     std::move(site));
}
