#include "platform/runtime/testing/ScratchFolder.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/runtime/Errno.h"
#include "platform/runtime/Fatal.h"

namespace platform::testing {
namespace {

constexpr const char* kVariable = "VYR_TEST_SCRATCH";

// Makes the folder during static initialisation; see ofThisProcess().
[[maybe_unused]] const ScratchFolder& madeBeforeMain = ScratchFolder::ofThisProcess();

}  // namespace

const ScratchFolder& ScratchFolder::ofThisProcess() {
  static const ScratchFolder folder;
  return folder;
}

ScratchFolder::ScratchFolder() {
  const char* inherited = ::getenv(kVariable);
  std::error_code error;
  if (inherited && *inherited && std::filesystem::is_directory(inherited, error)) {
    path_ = inherited;
    return;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "vyr-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) fatal("ScratchFolder: mkdtemp: " + errnoText(errno));
  path_ = pattern;
  owner_ = ::getpid();
  if (::setenv(kVariable, path_.c_str(), 1) != 0) {
    fatal("ScratchFolder: setenv: " + errnoText(errno));
  }
}

ScratchFolder::~ScratchFolder() {
  if (!ownedHere()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchFolder::parentOfTemporaryFolders() const {
  // The test process's own folders stay where they always were: the programs its tests
  // start bind sockets under them, whose paths have a short limit.
  return ownedHere() ? std::filesystem::temp_directory_path() : std::filesystem::path(path_);
}

bool ScratchFolder::ownedHere() const { return owner_ == ::getpid(); }

}  // namespace platform::testing
