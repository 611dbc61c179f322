#pragma once

#include <string>
#include <string_view>

#include "platform/runtime/Result.h"

namespace platform {

// Moves whatever stands at `path` (a file, a folder with all it holds, a link, a FIFO) out
// of the way, so that what it holds can still be recovered: renamed, in its own folder, to
// the first free name of "<path><suffix>", "<path><suffix>.2", ...,
// "<path><suffix>.<maxCopies>", never over an entry that is there. Answers the name it
// has now. ENOENT when nothing stands at `path`, EEXIST when every name is taken, and
// any other error of the rename.
Result<std::string> keepAside(const std::string& path, std::string_view suffix, int maxCopies);

}  // namespace platform
