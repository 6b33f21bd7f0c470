/*
 * Turns a Checkpoint into one line of JSON and back, and keeps that line in a file beside the
 * run's output. Saving builds the text first and then replaces the file as a whole; loading reads
 * the file with a size limit, parses it and fills the fields. Parsing checks the shape and types,
 * and little of the values: whether they make sense and belong to the run at hand is decided by
 * checkpointMisfit, which has to be called before a run goes on from them. The functions share no
 * state beyond the file itself.
 */
#include "run/checkpoint.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <tuple>
#include <vector>

#include "base/interrupt_hold.h"
#include "base/replace_file.h"
#include "base/unique_fd.h"
#include "base/write_all.h"
#include "run/exit_status.h"

namespace {

using Json = nlohmann::json;

// Shared by readFile, which stops reading once past it, and checkpointFromText, which refuses
// longer text. The two must use the same limit, or a file that was cut short could reach the
// parser.
constexpr size_t kMaxCheckpointBytes = size_t{1} << 20;

struct DirEntry {
  std::string dir;   // "." for a bare name
  std::string name;  // the last component
};

// "out/a" gives "out" and "a", "/a" gives "/" and "a", "a" gives "." and "a". A path that ends in
// a slash gives an empty name.
DirEntry splitPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {".", path};
  }
  // For a file in the root folder the part before the slash is empty, and an empty path cannot be
  // opened.
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Appends the file's content to `text`. A file that does not exist comes back as Error::eof(),
// which callers tell apart from a failure to read.
Error readFile(const std::string& path, std::string* text) {
  // With O_NONBLOCK, opening a named pipe that has no writer returns at once instead of hanging
  // the run.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    return errno == ENOENT ? Error::eof() : fileError("open", path, errno);
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return fileError("read", path, errno);
    }
    if (n == 0) {
      return Error();
    }
    // A checkpoint is a few hundred bytes; reading stops far above that,
    // and what was read does not parse.
    if (text->size() > kMaxCheckpointBytes) {
      // Reported as success on purpose: the oversized text then counts as a foreign file, not as a
      // read error.
      return Error();
    }
    // The size is tested before this, so the text grows to at most 4096 bytes above the limit.
    text->append(buf, static_cast<size_t>(n));
  }
}

// Reads the failed pages: a list of [first, last] pairs of integers.
bool failedPagesFromJson(const Json& j, PageRanges* out) {
  if (!j.is_array()) {
    return false;
  }
  // Collected here first, so `out` is untouched when a later pair is bad.
  std::vector<PageRange> ranges;
  for (const Json& pair : j) {
    // The size is tested before the elements are, since pair[0] and pair[1] must exist to be
    // looked at.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() ||
        !pair[1].is_number_integer()) {
      return false;
    }
    // Order, overlap and bounds are not checked here; checkpointMisfit does that once the next
    // page is known.
    ranges.push_back({pair[0].get<int64_t>(), pair[1].get<int64_t>()});
  }
  *out = PageRanges(std::move(ranges));
  return true;
}

// Reads a list of book IDs; false when it is not a list of strings.
bool bookIDsFromJson(const Json& j, std::vector<std::string>* out) {
  if (!j.is_array()) {
    return false;
  }
  for (const Json& id : j) {
    if (!id.is_string()) {
      return false;
    }
    // IDs before a bad one are already in `out` when this function returns false, so the list must
    // not be used then.
    out->push_back(id.get<std::string>());
  }
  return true;
}

// Reads the checkpoint's fields from `j`; false when one is missing or of
// the wrong type. Their values are checked by checkpointMisfit.
bool fromJson(const Json& j, Checkpoint* cp) {
  if (!j.is_object()) {
    return false;
  }
  // Reads a required integer and writes `out` only on success. A missing field is a failure, so
  // optional fields are tested with contains first.
  auto integer = [&](const char* name, int64_t* out) {
    auto it = j.find(name);
    // Unsigned beyond INT64_MAX does not fit an int64_t.
    if (it == j.end() || !it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX)) {
      // 9223372036854775808, for example, is parsed as unsigned and refused here; converting it
      // would give a negative number.
      return false;
    }
    *out = it->get<int64_t>();
    return true;
  };
  auto site = j.find("site");
  auto format = j.find("format");
  auto last = j.find("last");
  if (site == j.end() || !site->is_string() || format == j.end() ||
      !format->is_string() || last == j.end()) {
    return false;
  }
  cp->siteRoot = site->get<std::string>();
  // An unknown format name makes the whole text unreadable, as a wrong type does.
  std::optional<RecordFormat> named = formatNamed(format->get<std::string>());
  if (!named) {
    return false;
  }
  cp->format = *named;
  // The field itself must be there; null stands for a run without a last page and leaves cp->last
  // empty.
  if (!last->is_null()) {
    int64_t value = 0;
    if (!integer("last", &value)) {
      return false;
    }
    cp->last = value;
  }
  // Checkpoints written before failed pages and the tally were kept have
  // none of them.
  auto failed = j.find("failed_pages");
  if (failed != j.end() && !failedPagesFromJson(*failed, &cp->failedPages)) {
    return false;
  }
  // A list that is absent leaves the field at its empty default, but one that is present must be
  // well formed.
  for (auto [name, ids] : {std::pair{"failed_books", &cp->failedBooks},
                           std::pair{"skipped_books", &cp->skippedBooks}}) {
    auto it = j.find(name);
    if (it != j.end() && !bookIDsFromJson(*it, ids)) {
      return false;
    }
  }
  for (auto [name, field] :
       {std::pair{"records", &cp->records}, std::pair{"books", &cp->books},
        std::pair{"new_books", &cp->newBooks},
        std::pair{"elapsed_ms", &cp->elapsedMs}}) {
    if (j.contains(name) && !integer(name, field)) {
      return false;
    }
  }
  // Checkpoints without failures, and those written before their kinds
  // were kept, have none.
  if (j.contains("failure_status")) {
    int64_t status = 0;
    // Keeps the value within what a process can return as its exit status, which also makes the
    // cast to int lossless. Whether a failure can give this status is left to checkpointMisfit.
    if (!integer("failure_status", &status) || status < 0 || status > 255) {
      return false;
    }
    cp->failureStatus = static_cast<int>(status);
  }
  for (auto [name, field] : {std::pair{"in_store", &cp->inStore},
                             std::pair{"update", &cp->update}}) {
    auto it = j.find(name);
    if (it != j.end()) {
      if (!it->is_boolean()) {
        return false;
      }
      *field = it->get<bool>();
    }
  }
  // These fields have no default to fall back on, so a text without one of them is refused. The
  // other fields may already be filled by then.
  return integer("first", &cp->first) && integer("next_page", &cp->nextPage) &&
         integer("next_number", &cp->nextNumber) &&
         integer("output_length", &cp->outputLength) &&
         integer("failures", &cp->failures);
}

std::string rangeText(int64_t first, std::optional<int64_t> last) {
  return last
             ? "pages " + std::to_string(first) + " to " + std::to_string(*last)
             : "pages " + std::to_string(first) + " to the end";
}

}  // namespace

std::string checkpointPath(const std::string& output) {
  return output + ".checkpoint";
}

std::string checkpointText(const Checkpoint& cp) {
  // Starts as an array, not as null, so that a run without failed pages writes [], which
  // failedPagesFromJson accepts; it would refuse null.
  Json failed = Json::array();
  for (const PageRange& r : cp.failedPages.ranges()) {
    failed.push_back({r.first, r.last});
  }
  // Each inner list is a name and a value, which the JSON library turns into an object. The names
  // must stay those that fromJson looks up.
  Json j = {{"site", cp.siteRoot},
            {"format", std::string(formatName(cp.format))},
            {"first", cp.first},
            {"last", cp.last ? Json(*cp.last) : Json(nullptr)},
            {"next_page", cp.nextPage},
            {"next_number", cp.nextNumber},
            {"output_length", cp.outputLength},
            {"failures", cp.failures},
            {"failed_pages", failed},
            {"records", cp.records},
            {"books", cp.books},
            {"new_books", cp.newBooks},
            {"elapsed_ms", cp.elapsedMs},
            {"failed_books", cp.failedBooks},
            {"skipped_books", cp.skippedBooks}};
  // This and the next two fields are written only when they differ from the default that fromJson
  // leaves for an absent field.
  if (cp.inStore) {
    j["in_store"] = true;
  }
  if (cp.update) {
    j["update"] = true;
  }
  if (cp.failureStatus != 0) {
    j["failure_status"] = cp.failureStatus;
  }
  // dump without an indent writes no line breaks and escapes those inside strings, so the one
  // added here is the only one.
  return j.dump() + "\n";
}

Error saveCheckpoint(const std::string& path, const Checkpoint& cp,
                     RenameSync renameSync) {
  const std::string text = checkpointText(cp);
  // Ctrl-C waits until the checkpoint is whole and in place.
  InterruptHold hold;
  Error err = replaceFile(path, [&](int fd, const std::string& name) {
    return writeAll(fd, text, name);
  });
  // With kLater the new checkpoint is already in place here; only the sync of the folder is left
  // out.
  if (!err.ok() || renameSync == RenameSync::kLater) {
    return err;
  }
  // The rename itself is durable once the directory is synced.
  UniqueFd dirFd(
      ::open(splitPath(path).dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened is not reported, since the checkpoint has been replaced by now.
  if (dirFd.valid()) {
    (void)::fsync(dirFd.get());  // some file systems cannot sync a folder
  }
  return Error();
}

Error removeStaleTemporaries(const std::string& path) {
  DirEntry entry = splitPath(path);
  DIR* dir = ::opendir(entry.dir.c_str());
  if (dir == nullptr) {
    return fileError("open", entry.dir, errno);
  }
  // Closes the folder on each return below. It is set up only after the null check, because
  // closedir needs an open folder.
  struct DirClose {
    DIR* d;
    ~DirClose() { ::closedir(d); }
  } closer{dir};
  // Only what a run of ours made: a regular file of this user under the
  // temporary's name; a link, a folder or another user's file stays.
  const std::string prefix = entry.name + kTemporaryMark;
  // Names are gathered first and removed after the scan, as removing entries while reading a
  // folder can change what readdir still returns.
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix)) {
      continue;
    }
    std::string_view rest = name.substr(prefix.size());
    struct stat st;
    // The name is tested before fstatat, so only likely files cost a system call.
    // AT_SYMLINK_NOFOLLOW makes a link be judged as a link, which then fails the regular-file
    // test.
    if (rest.size() == 6 &&
        rest.find_first_not_of(kTemporaryLetters) == std::string_view::npos &&
        ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
      // Copies the name, because the entry that `name` points into may be overwritten by the next
      // readdir.
      stale.emplace_back(name);
    }
  }
  for (const std::string& name : stale) {
    // Works relative to the open folder, so files are removed from the one that was scanned. A
    // file already gone counts as removed; any other failure ends the loop with the remaining
    // files in place.
    if (::unlinkat(::dirfd(dir), name.c_str(), 0) != 0 && errno != ENOENT) {
      return fileError("remove", entry.dir + "/" + name, errno);
    }
  }
  return Error();
}

LoadedCheckpoint loadCheckpoint(const std::string& path) {
  LoadedCheckpoint loaded;
  struct stat st;
  // Tested before reading, because a directory can be opened for reading and would fail only at
  // read, as an ordinary read error. When stat itself fails, readFile below reports why, or that
  // there is no file.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    loaded.err = Error(path + " is a directory, not a checkpoint");
    loaded.foreign = true;
    loaded.directory = true;
    return loaded;
  }
  std::string text;
  loaded.err = readFile(path, &text);
  if (!loaded.err.ok()) {
    return loaded;
  }
  loaded = checkpointFromText(text, path);
  return loaded;
}

LoadedCheckpoint checkpointFromText(std::string_view text,
                                    const std::string& name) {
  LoadedCheckpoint loaded;
  Json j = text.size() > kMaxCheckpointBytes
               ? Json(Json::value_t::discarded)
               : Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // When this fails, loaded.cp may be partly filled, so callers must look at `err` before using
  // it.
  if (j.is_discarded() || !fromJson(j, &loaded.cp)) {
    loaded.err = Error(name + " is not a checkpoint of this program");
    loaded.foreign = true;
  }
  return loaded;
}

Error checkpointCountsMisfit(const Checkpoint& cp) {
  // Book numbers go up to the largest integer: the harvest stops there.
  if (cp.nextNumber < 1) {
    return Error("has next_number " + std::to_string(cp.nextNumber) +
                 ", below 1");
  }
  // One table for all counts, so each gets the same two checks and is named in the message by its
  // JSON name: records of -1 gives "has records -1, below 0".
  for (auto [name, value, low] :
       {std::tuple{"output_length", cp.outputLength, 0},
        std::tuple{"failures", cp.failures, 0},
        std::tuple{"records", cp.records, 0}, std::tuple{"books", cp.books, 0},
        std::tuple{"new_books", cp.newBooks, 0},
        std::tuple{"elapsed_ms", cp.elapsedMs, 0}}) {
    if (value < low) {
      return Error("has " + std::string(name) + " " + std::to_string(value) +
                   ", below " + std::to_string(low));
    }
    // The limit itself is still accepted.
    if (value > kMaxCheckpointCount) {
      return Error("has " + std::string(name) + " " + std::to_string(value) +
                   ", above " + std::to_string(kMaxCheckpointCount));
    }
  }
  return Error();
}

Error checkpointMisfit(const Checkpoint& cp, const std::string& siteRoot,
                       RecordFormat format, int64_t first,
                       std::optional<int64_t> last) {
  // The run's identity is compared first, so someone who gave the wrong site or pages is told
  // that, not about a number that merely looks wrong as a result. Only the first difference is
  // named.
  std::string differs;
  if (cp.siteRoot != siteRoot) {
    differs = "the site " + cp.siteRoot;
  } else if (cp.format != format) {
    differs = "--format " + std::string(formatName(cp.format));
  } else if (cp.first != first || cp.last != last) {
    differs = rangeText(cp.first, cp.last);
  }
  if (!differs.empty()) {
    return Error("is for " + differs +
                 "; give the same site, format and pages as the interrupted "
                 "run");
  }
  // The page after the last one is where a finished range would go on.
  const int64_t end =
      last ? (*last == INT64_MAX ? *last : *last + 1) : INT64_MAX;
  // For pages 1 to 200, next_page may be 1 to 201, where 201 means that all pages are done.
  if (cp.nextPage < first || cp.nextPage > end) {
    return Error("has next_page " + std::to_string(cp.nextPage) + ", outside " +
                 rangeText(first, last) + (last ? " and the page after" : ""));
  }
  Error counts = checkpointCountsMisfit(cp);
  if (!counts.ok()) {
    return counts;
  }
  if (!isFailureStatus(cp.failureStatus)) {
    return Error("has failure_status " + std::to_string(cp.failureStatus) +
                 ", which no failure gives");
  }
  for (const auto* ids : {&cp.failedBooks, &cp.skippedBooks}) {
    for (const std::string& id : *ids) {
      // The test for an empty ID is needed, because find_first_not_of finds nothing wrong in an
      // empty string.
      if (id.empty() || id.find_first_not_of("0123456789") != id.npos) {
        return Error("has a book ID that is not digits");
      }
    }
  }
  // When the next page is still the first, no page is done and none can have failed. Past that
  // test nextPage is above `first`, so subtracting 1 cannot underflow. With first 1 and next page
  // 151, failed pages must lie in 1 to 150.
  if (!cp.failedPages.empty() &&
      (cp.nextPage == first ||
       !cp.failedPages.wellFormedWithin(first, cp.nextPage - 1))) {
    return Error("has failed_pages that are not pages done before page " +
                 std::to_string(cp.nextPage));
  }
  // Each failed listing page is one of the failures; giving up on a run of
  // them takes them back from both.
  if (cp.failures < cp.failedPages.count()) {
    return Error("has failures " + std::to_string(cp.failures) +
                 ", fewer than its failed_pages (" +
                 std::to_string(cp.failedPages.count()) + ")");
  }
  return Error();
}

Error removeCheckpoint(const std::string& path) {
  // A missing file is what the caller wants, so calling this twice, or for a run that saved
  // nothing, succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fileError("remove", path, errno);
  }
  return Error();
}
