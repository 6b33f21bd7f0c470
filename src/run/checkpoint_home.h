#ifndef BOOKLIST_SRC_RUN_CHECKPOINT_HOME_H_
#define BOOKLIST_SRC_RUN_CHECKPOINT_HOME_H_

// Where a run keeps its checkpoint while it harvests: the file beside the
// output, or the catalogue store, which commits each page's books and
// records with it (the file then stays as the run began, saying so). The
// keeper chooses one as the run starts and asks it alone from then on.
//
//   std::unique_ptr<CheckpointHome> home = fileHome(path, keepsCheckpoint);
//   Error err = home->commitPage(cp, harvest);

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "harvest/page_harvest.h"
#include "run/checkpoint.h"
#include "store/catalogue_store.h"

class CheckpointHome {
 public:
  virtual ~CheckpointHome() = default;
  // Listing page `harvest` is complete, and `cp` counts it: both are kept
  // (the records must be on disk already).
  virtual Error commitPage(const Checkpoint& cp,
                           const PageHarvest& harvest) = 0;
  // The checkpoint goes back to `cp`: the pages after it are done again by
  // --continue.
  virtual Error rewind(const Checkpoint& cp) = 0;
  // The run has nothing left to continue: the checkpoint goes. Each
  // failure on the way, in order.
  virtual std::vector<Error> finish() = 0;
  // Whether this is the store.
  virtual bool inStore() const = 0;
};

// The checkpoint file `path`; `keeps` is false for an output that keeps
// none (a FIFO, a device), which then has nothing to keep.
std::unique_ptr<CheckpointHome> fileHome(std::string path, bool keeps);

// The store `store`, under `runKey`, with the pages of `site`; `path` is
// the file written as the run began, which goes when it ends. `store`
// must outlive the result.
std::unique_ptr<CheckpointHome> storeHome(std::string path,
                                          CatalogueStore& store,
                                          std::string runKey, std::string site);

#endif  // BOOKLIST_SRC_RUN_CHECKPOINT_HOME_H_
