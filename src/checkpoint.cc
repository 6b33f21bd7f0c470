/*
 * Keeps a run's checkpoint as one line of JSON. Saving writes a neighbouring ".new" file, syncs
 * it, renames it over the old one and syncs the folder, in that order. Loading reads the whole
 * file, parses it without exceptions and checks the fields. The names and types that
 * saveCheckpoint writes must match what fromJson demands, or a saved checkpoint would be refused
 * on loading.
 */
#include "checkpoint.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "console.h"
#include "interrupt_hold.h"
#include "unique_fd.h"

namespace {

using Json = nlohmann::json;

// "out/a.txt" gives "out", "/a.txt" gives "/" and a bare "a.txt" gives ".", so the result can be
// opened as a folder.
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

Error readFile(const std::string& path, std::string* text) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // A missing file is reported as eof, apart from real failures, so that a caller can tell a
    // fresh start from an unreadable checkpoint.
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
    text->append(buf, static_cast<size_t>(n));
  }
}

// Reads the checkpoint's fields from `j`; false when one is missing or of
// the wrong type.
bool fromJson(const Json& j, Checkpoint* cp) {
  auto integer = [&](const char* name, int64_t* out) {
    auto it = j.find(name);
    // A float such as 1.0 or a string such as "9" is refused, not converted.
    if (it == j.end() || !it->is_number_integer()) {
      return false;
    }
    *out = it->get<int64_t>();
    return true;
  };
  if (!j.is_object() || !j.contains("site") || !j["site"].is_string() ||
      !j.contains("format") || !j["format"].is_string() ||
      !j.contains("last")) {
    return false;
  }
  cp->siteRoot = j["site"].get<std::string>();
  std::optional<RecordFormat> format =
      formatNamed(j["format"].get<std::string>());
  if (!format) {
    return false;
  }
  cp->format = *format;
  // null leaves last empty, as it is in the fresh Checkpoint that loadCheckpoint passes; the key
  // itself must still be there.
  if (!j["last"].is_null()) {
    int64_t last = 0;
    if (!integer("last", &last)) {
      return false;
    }
    cp->last = last;
  }
  // Stops at the first bad field, so cp may be partly filled when the result is false.
  return integer("first", &cp->first) && integer("next_page", &cp->nextPage) &&
         integer("next_number", &cp->nextNumber) &&
         integer("output_length", &cp->outputLength) &&
         integer("failures", &cp->failures) && cp->outputLength >= 0;
}

}  // namespace

std::string checkpointPath(const std::string& output) {
  return output + ".checkpoint";
}

Error saveCheckpoint(const std::string& path, const Checkpoint& cp) {
  Json j = {{"site", cp.siteRoot},
            {"format", std::string(formatName(cp.format))},
            {"first", cp.first},
            {"last", cp.last ? Json(*cp.last) : Json(nullptr)},
            {"next_page", cp.nextPage},
            {"next_number", cp.nextNumber},
            {"output_length", cp.outputLength},
            {"failures", cp.failures}};
  std::string text = j.dump() + "\n";
  // The temporary file stands in the same folder because rename(2) cannot cross file systems.
  const std::string temporary = path + ".new";
  // Ctrl-C waits until the checkpoint is whole and in place.
  InterruptHold hold;
  UniqueFd fd(::open(temporary.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    return fileError("open", temporary, errno);
  }
  Error err = writeAll(fd.get(), text, temporary);
  if (!err.ok()) {
    return err;
  }
  // Must come before the rename: otherwise a crash could leave the final name on a file whose
  // bytes never reached the disk.
  if (::fsync(fd.get()) != 0) {
    return fileError("sync", temporary, errno);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return fileError("rename", temporary, errno);
  }
  // The rename itself is durable once the directory is synced.
  std::string dir = directoryOf(path);
  UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened is no failure either, as the new checkpoint is already in
  // place.
  if (dirFd.valid()) {
    (void)::fsync(dirFd.get());  // some file systems cannot sync a folder
  }
  return Error();
}

LoadedCheckpoint loadCheckpoint(const std::string& path) {
  LoadedCheckpoint loaded;
  std::string text;
  loaded.err = readFile(path, &text);
  if (!loaded.err.ok()) {
    return loaded;
  }
  // Malformed text, an empty file included, gives a discarded value, and so the same error as
  // valid JSON with wrong fields.
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !fromJson(j, &loaded.cp)) {
    loaded.err = Error(path + " is not a checkpoint of this program");
  }
  return loaded;
}

Error removeCheckpoint(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fileError("remove", path, errno);
  }
  return Error();
}
