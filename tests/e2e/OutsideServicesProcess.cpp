/*
 * Starts the outside-services program against a temporary root, waits for its ready file, and
 * reads that file's "name=value" lines into the address map behind ready() and address(). Output
 * queries go through the wrapped ProgramProcess, and stop() signals the program at most once,
 * keeping its status.
 */
#include "tests/e2e/OutsideServicesProcess.h"

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "platform/runtime/testing/WaitUntil.h"

namespace e2e {
namespace {

constexpr const char* kReadyFile = "/var/run/outside-services.ready";
constexpr auto kStartLimit = std::chrono::seconds(30);

}  // namespace

OutsideServicesProcess::OutsideServicesProcess(const TemporaryRoot& root, Options options) {
  const std::filesystem::path ready = root / kReadyFile;
  // A ready file left by an earlier instance would satisfy the wait below before this one is
  // listening.
  std::filesystem::remove(ready);
  std::vector<std::string> arguments{"--root", root.path().string()};
  if (options.sendDisabled) arguments.emplace_back("--send-disabled");
  process_ = std::make_unique<ProgramProcess>(OUTSIDE_SERVICES_PATH,
                                              ProgramProcess::Options{.arguments = arguments});
  if (!platform::testing::waitUntil([&] { return std::filesystem::exists(ready); }, kStartLimit)) {
    // On timeout the map stays empty, so ready() reports false.
    return;
  }
  std::ifstream file(ready);
  for (std::string line; std::getline(file, line);) {
    const auto equals = line.find('=');
    // Lines without '=' are skipped; a repeated name keeps its last value.
    if (equals != std::string::npos) addresses_[line.substr(0, equals)] = line.substr(equals + 1);
  }
}

std::string OutsideServicesProcess::address(const std::string& service) const {
  const auto found = addresses_.find(service);
  return found == addresses_.end() ? std::string() : found->second;
}

std::size_t OutsideServicesProcess::count(std::string_view text) const {
  const std::string lines = output();
  std::size_t found = 0;
  // Resuming one past each match counts overlapping ones: "aa" in "aaa" counts twice.
  for (auto at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) {
    ++found;
  }
  return found;
}

int OutsideServicesProcess::stop() {
  if (!process_->started()) return -1;
  // Later calls return the kept status, which is -1 when the wait timed out.
  if (!exitStatus_) {
    ::kill(process_->pid(), SIGTERM);
    exitStatus_ = process_->waitForExit(std::chrono::seconds(30));
  }
  return *exitStatus_;
}

}  // namespace e2e
