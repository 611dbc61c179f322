#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "Error.h"

namespace platform {

// Replaces the file at `path` with `contents` so that a reader sees either the old
// file or the whole new one: the bytes go to a temporary file in the same folder
// (created exclusively, never following a link), are flushed to disk, given `mode`
// and renamed over the target. On failure the target is untouched and the
// temporary file is removed.
OptionalError writeFileAtomically(const std::string& path, std::string_view contents, mode_t mode);

}  // namespace platform
