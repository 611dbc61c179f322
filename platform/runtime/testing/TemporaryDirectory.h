#pragma once

#include <string>

namespace platform::testing {

// A fresh private directory under the system's temporary folder, removed with
// everything in it when the object goes away. Made in a process that a test process
// started, it lies in the test process's scratch folder, so that it goes with it even
// when its own process ends without running destructors.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::string& path() const { return path_; }
  // `relative` joined to the directory.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

}  // namespace platform::testing
