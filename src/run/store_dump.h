#ifndef BOOKLIST_SRC_RUN_STORE_DUMP_H_
#define BOOKLIST_SRC_RUN_STORE_DUMP_H_

// booklist --db FILE --dump: every record the store holds of the site
// (--site's, or without it the store's one site), in the catalogue's
// order and numbered as a harvest numbers them, in any --format, to -o,
// without a request to the site. A store of an earlier schema version is
// read as it is, and left so.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "output/record_sink.h"
#include "run/run_options.h"
#include "store/catalogue_store.h"

// Writes the dump that `o` asks for; returns the exit status (0; 1 when
// the store holds no record of the site; 2 for an output an unfinished
// run's checkpoint describes, or without --site a store of several sites;
// 3 when the store or the output cannot be read or written), its reason
// said on standard error.
int dumpStore(const Options& o);

// The records `store` holds of `site`, into `sink`: begun with the site and
// its latest update, each record in the catalogue's order with when its
// book was first seen and whether that update first saw it, ended;
// `written` counts the records it took. With `since` ("YYYY-MM-DD"), only
// the records of books first seen on that day (UTC) or later, numbered as
// in the whole dump. The first failure, of the store or of the sink, stops
// it, and then the sink is not ended.
Error dumpInto(CatalogueStore& store, const std::string& site, RecordSink& sink,
               int64_t& written, const std::string& since = "");

#endif  // BOOKLIST_SRC_RUN_STORE_DUMP_H_
