#pragma once

#include <string>
#include <vector>

namespace upwarden::testing {

// A stand-in for the user-init script that records the arguments of every run.
class RecordingScript {
 public:
  // Writes an executable script at `path` (its folder must exist) that ends with
  // `exitStatus`.
  explicit RecordingScript(std::string path, int exitStatus = 0);

  const std::string& path() const { return path_; }
  // One entry per run, each argument in brackets: "[a][b]"; "" for a run without any.
  std::vector<std::string> calls() const;

 private:
  std::string path_;
};

}  // namespace upwarden::testing
