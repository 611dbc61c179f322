// vyr-outside-services: loopback stand-ins for the product's outside services, for the
// end-to-end tests and the main job. Points the product installed under --root at them,
// writes <root>/var/run/outside-services.ready (the services' addresses) once they
// listen, tells each request it serves in one line, and on SIGTERM or SIGINT puts back
// what it changed under the root and ends with a summary line.
//
//   vyr-outside-services --root <installed root> [--send-disabled]
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/runtime/AtomicFile.h"
#include "tests/outside/InstalledProduct.h"
#include "tests/outside/OutsideServices.h"
#include "tests/outside/SavedFiles.h"

namespace {

constexpr const char* kReadyFile = "/var/run/outside-services.ready";
constexpr const char* kCertificateFolder = "/var/run/outside-services";
constexpr const char* kCertificateFile = "/var/run/outside-services/collector.pem";

int usage() {
  std::cerr << "usage: vyr-outside-services --root <installed root> [--send-disabled]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  bool sendDisabled = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (argument == "--send-disabled") {
      sendDisabled = true;
    } else {
      return usage();
    }
  }
  if (root.empty()) return usage();

  // The signals that end the run are taken by sigwait below, in no other thread.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::mutex outputMutex;
  const auto say = [&outputMutex](const std::string& line) {
    const std::lock_guard lock(outputMutex);
    std::cout << line << std::endl;
  };

  try {
    root = std::filesystem::absolute(root).lexically_normal().string();
    if (root.size() > 1 && root.back() == '/') root.pop_back();
    const outside::InstalledProduct product(root);
    // Put back on every way out, so that the product does not wait on closed ports.
    outside::SavedFiles saved;
    saved.save(product.resolve(kCertificateFolder));
    saved.save(product.resolve(kCertificateFile));
    std::filesystem::create_directories(product.resolve(kCertificateFolder));
    product.handOver(product.resolve(kCertificateFolder));
    outside::OutsideServices services(
        {.sendDisabled = sendDisabled, .certificateFile = product.resolve(kCertificateFile)}, say);
    product.handOver(product.resolve(kCertificateFile));
    outside::ServiceAddresses addresses = services.addresses();
    addresses.collectorCertificate = kCertificateFile;
    product.pointAt(addresses, saved);

    const std::string ready = product.resolve(kReadyFile);
    saved.save(ready);
    if (platform::writeFileAtomically(ready, services.addressLines(), 0644)) {
      throw std::runtime_error("cannot write " + ready);
    }
    product.handOver(ready);
    say("outside services listening for " + root + (sendDisabled ? " (sending disabled)" : ""));

    int signal = 0;
    while (sigwait(&ending, &signal) != 0) {
    }
    saved.restore();
    say(services.summary());
  } catch (const std::exception& error) {
    std::cerr << "vyr-outside-services: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
