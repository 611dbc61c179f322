#pragma once

#include <functional>
#include <string>

namespace platform {

enum class FolderRemoval { missing, removed, failed };

// Removes the folder `name` inside the folder `parent`, with everything in it, without
// following a link anywhere: `name` must be one plain path component; a link in the
// folder's own place is refused (and left), links inside it are removed, not followed,
// and each level is entered through a descriptor opened without following links, so a
// link swapped in meanwhile leads nowhere. `beforeRemoving` runs once the entry is known
// to be there (or cannot be examined), before anything is removed.
FolderRemoval removeFolderWithin(const std::string& parent, const std::string& name,
                                 const std::function<void()>& beforeRemoving = {});

}  // namespace platform
