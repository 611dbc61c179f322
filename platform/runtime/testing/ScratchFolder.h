#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace platform::testing {

// The folder that temporary folders (TemporaryDirectory) are made in. A test process
// makes them in the system's temporary folder. A process it starts or forks (a death
// test's child, which runs its test again from the start) may end without running
// destructors: fatal() ends with _exit. Such a process makes them inside a folder of
// the test process's own, handed down through the environment, which the test process
// removes with everything in it when it ends.
class ScratchFolder {
 public:
  // This process's. Made before main, while the process has one thread, so that
  // setting the environment races nothing.
  static const ScratchFolder& ofThisProcess();

  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Where a new temporary folder of this process goes.
  std::filesystem::path parentOfTemporaryFolders() const;

 private:
  // Whether this process made the folder and so removes it; a forked child shares the
  // object but not the duty.
  bool ownedHere() const;

  std::string path_;
  pid_t owner_ = -1;
};

}  // namespace platform::testing
