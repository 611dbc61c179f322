// pemmit-send: reports install, update and uninstall events of the product to the
// telemetry collector for the product's scripts.
#include <array>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "pemmit-send/CommandLine.h"
#include "pemmit-send/Deployment.h"
#include "pemmit-send/ProductInfo.h"

namespace {

// The executable carries its information property list, as the product's other
// executables do, in a section of its own; the run itself never reads it.
[[gnu::used, gnu::section(".info_plist")]] constexpr auto kEmbeddedInfoPlist =
    std::to_array(pemmit::kInfoPlist);

pemmit::Deployment deployment() {
  pemmit::Deployment result = pemmit::Deployment::installed();
#ifdef PEMMIT_SEND_LOOPBACK_TESTING
  // Only the test build of this program, which is never installed, lets its tests point
  // it at their own collector.
  if (const char* url = std::getenv("PEMMIT_SEND_TEST_COLLECTOR_URL")) {
    result.productionUrl = url;
    result.stagingUrl = url;
  }
  if (const char* caFile = std::getenv("PEMMIT_SEND_TEST_CA_FILE")) result.caFile = caFile;
#endif
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const pemmit::CommandLine commandLine(pemmit::CommandLine::Files::installed(), deployment());
  return commandLine.run(arguments, std::cerr);
}
