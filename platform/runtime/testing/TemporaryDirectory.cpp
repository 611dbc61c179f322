/*
 * Makes a uniquely named directory with mkdtemp under the folder ScratchFolder picks for this
 * process, and removes it with all its contents on destruction.
 */
#include "platform/runtime/testing/TemporaryDirectory.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/runtime/Errno.h"
#include "platform/runtime/Fatal.h"
#include "platform/runtime/testing/ScratchFolder.h"

namespace platform::testing {

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern =
      (ScratchFolder::ofThisProcess().parentOfTemporaryFolders() / "vyr-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place and makes the directory private to the user. A failure
  // ends the process.
  if (!::mkdtemp(pattern.data())) fatal("TemporaryDirectory: mkdtemp: " + errnoText(errno));
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  // Errors are ignored so the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace platform::testing
