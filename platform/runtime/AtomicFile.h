#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/runtime/Error.h"

namespace platform {

// Replaces the file at `path` with `contents` so that a reader sees either the old
// file or the whole new one: the bytes go to a temporary file in the same folder
// (created exclusively, never following a link), are flushed to disk, given `mode`
// and renamed over the target; the folder is then flushed too, so the rename itself
// survives a crash. On failure before the rename the target is untouched and the
// temporary file is removed.
OptionalError writeFileAtomically(const std::string& path, std::string_view contents, mode_t mode);

// writeFileAtomically for a format that names its temporary file: the bytes go through
// `temporaryPath` (in the folder of `path`). Whatever is found there first, a file that
// an interrupted write left or a link planted in its place, is removed, never written
// through; so only one writer at a time may replace `path`.
OptionalError writeFileAtomicallyThrough(const std::string& path, const std::string& temporaryPath,
                                         std::string_view contents, mode_t mode);

// Removes the temporary files that writes into `folder` left behind when their process
// ended mid-write. A temporary file of a process that still runs is kept, since its
// write may be under way; this process's own count as left over, so call this before
// the process writes into the folder. Returns how many files were removed.
std::size_t removeInterruptedWrites(const std::string& folder);

// Removes the temporary files that writes of the one file `path` left behind, for a
// store whose folder other files and other writers share: only regular files of this
// process's user named after `path`, written by a process that no longer runs. This
// process's own are kept too, since another store of it may be writing the same file.
// Returns how many files were removed.
std::size_t removeInterruptedWritesOf(const std::string& path);

}  // namespace platform
