/*
 * Writes a shell script that appends each run's arguments, each in brackets, as one line to the
 * script's path plus ".calls"; calls() reads those lines back.
 */
#include "upwarden/testing/RecordingScript.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace upwarden::testing {

RecordingScript::RecordingScript(std::string path, int exitStatus) : path_(std::move(path)) {
  std::ofstream(path_)
      << "#!/bin/sh\n"
      << "for argument in \"$@\"; do printf '[%s]' \"$argument\"; done >> \"$0.calls\"\n"
      << "echo >> \"$0.calls\"\n"
      << "exit " << exitStatus << "\n";
  // owner_all makes the script executable, so it can be run by its path.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
}

std::vector<std::string> RecordingScript::calls() const {
  std::ifstream in(path_ + ".calls");
  std::vector<std::string> runs;
  for (std::string line; std::getline(in, line);) runs.push_back(line);
  return runs;
}

}  // namespace upwarden::testing
