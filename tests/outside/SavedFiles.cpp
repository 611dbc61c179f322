/*
 * Records, per path, how a file looked before a run (contents, permission bits, owner and group)
 * or that nothing was there, and puts them back in the reverse order of saving. The reverse order
 * means a file made inside a newly made folder is removed before that folder. restore() empties
 * the list, so the destructor only redoes what restore() did not reach.
 */
#include "tests/outside/SavedFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <ranges>
#include <stdexcept>

#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/ReadFile.h"

namespace outside {

SavedFiles::~SavedFiles() {
  // Failures are ignored here; restore() is the only way to learn of them.
  for (const Entry& entry : std::views::reverse(entries_)) putBack(entry);
}

void SavedFiles::save(const std::string& path) {
  // A path already saved keeps its first entry, so the state from before the run is what comes
  // back.
  if (std::ranges::any_of(entries_, [&](const Entry& entry) { return entry.path == path; })) {
    return;
  }
  struct stat status {};
  // lstat does not follow a symlink, so a link is not a regular file and is left unsaved below.
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) throw std::runtime_error("cannot look at " + path);
    entries_.push_back({path, std::nullopt});
    return;
  }
  // A folder that was there stays as it is; only what is made in it is put back.
  if (!S_ISREG(status.st_mode)) return;
  auto contents = platform::readFile(path);
  if (!contents) throw std::runtime_error("cannot read " + path);
  entries_.push_back(
      {path, Original{std::move(*contents), static_cast<mode_t>(status.st_mode & 07777),
                      status.st_uid, status.st_gid}});
}

void SavedFiles::restore() {
  std::optional<std::string> failed;
  for (const Entry& entry : std::views::reverse(entries_)) {
    if (!putBack(entry) && !failed) failed = entry.path;
  }
  entries_.clear();
  if (failed) throw std::runtime_error("cannot put back " + *failed);
}

bool SavedFiles::putBack(const Entry& entry) {
  if (!entry.original) {
    std::error_code error;
    // A folder that is not empty by then holds what others put there: it stays.
    std::filesystem::remove(entry.path, error);
    return !error || error == std::errc::directory_not_empty;
  }
  const Original& original = *entry.original;
  if (platform::writeFileAtomically(entry.path, original.contents, original.mode)) return false;
  // Only root can hand a file back to another owner; for other users, the rewrite alone counts as
  // success.
  if (::geteuid() != 0) return true;
  return ::lchown(entry.path.c_str(), original.owner, original.group) == 0;
}

}  // namespace outside
