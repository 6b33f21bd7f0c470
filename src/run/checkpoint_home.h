#ifndef BOOKLIST_SRC_RUN_CHECKPOINT_HOME_H_
#define BOOKLIST_SRC_RUN_CHECKPOINT_HOME_H_

// Where a run keeps its checkpoint: the file beside the output, or the
// catalogue store, which commits each page's books and records with it
// (the file then stays as the run began, saying so). One is chosen where
// the output is opened, and asked alone from then on: to load the
// checkpoint a run continues from, to start, to commit each page, to
// rewind after a failing streak and to finish.
//
//   std::unique_ptr<CheckpointHome> home = fileHome(path, keepsCheckpoint);
//   ContinuePoint from = home->load();        // with --continue
//   Error err = home->start(cp);              // new, or as loaded
//   Error err2 = home->commitPage(cp, harvest);

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "harvest/page_harvest.h"
#include "run/checkpoint.h"
#include "store/catalogue_store.h"

// The checkpoint a run may continue from, as its home keeps it.
struct ContinuePoint {
  Checkpoint cp;
  // Error::eof() when there is none; else why it cannot be had, worded
  // for the user.
  Error err;
  // The error is that the checkpoint does not fit (the user's to mend,
  // as with a wrong argument), rather than that it could not be read.
  bool misfit = false;
};

class CheckpointHome {
 public:
  virtual ~CheckpointHome() = default;
  // The checkpoint of the run to continue (with --continue). The file
  // beside the output comes first; with a store, when the file says the
  // store keeps the run's checkpoint, the store's.
  virtual ContinuePoint load() = 0;
  // The run starts from `cp`, new or as load() gave it. What a killed
  // save left beside the file goes, and `cp` is kept as the run's first
  // checkpoint unless it is the one kept there already: from here on an
  // interrupt always leaves a checkpoint to go on from. A crash part way
  // leaves the checkpoint as it was.
  virtual Error start(const Checkpoint& cp) = 0;
  // Listing page `harvest` is complete, and `cp` counts it: both are kept
  // (the records must be on disk already).
  virtual Error commitPage(const Checkpoint& cp,
                           const PageHarvest& harvest) = 0;
  // Whether each page must be committed, with its harvest: the store keeps
  // each page's books. The file keeps the checkpoint alone, which counts
  // the pages before it: the newest may be committed for several pages at
  // once, on another thread (one thread at a time), and without a harvest.
  virtual bool needsEachPage() const = 0;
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

// The store of --db, and the run's place in it: `store` must outlive the
// home; `db` and `output` name the store and the output in messages.
struct StorePlace {
  CatalogueStore& store;
  std::string db;
  std::string output;
  std::string runKey;  // what the store keeps the run's checkpoint under
  std::string site;    // the site whose pages the run harvests
  RunKind kind;        // a harvest, or an update (--new)
};
// The store of `place`; `path` is the file that says so, written as the
// run begins and removed as it ends (when `keeps`: see fileHome). A run
// whose output keeps no checkpoint has its row in the store all the same,
// which its books name and which says whether it finished.
std::unique_ptr<CheckpointHome> storeHome(std::string path, bool keeps,
                                          StorePlace place);

#endif  // BOOKLIST_SRC_RUN_CHECKPOINT_HOME_H_
