#pragma once

#include <ostream>
#include <span>
#include <string>

#include "pemmit-send/Deployment.h"

namespace pemmit {

// One run of pemmit-send: describes the product and the installation to the telemetry
// library, enqueues one event per "--event=" argument and flushes the cache.
class CommandLine {
 public:
  // The installation's files the run reads, and the cache it keeps.
  struct Files {
    std::string productFolder;
    std::string guid;
    std::string cookieTag;
    std::string cache;

    // The product's paths, under the root prefix.
    static Files installed();
  };

  CommandLine(Files files, Deployment deployment);

  // `arguments` are those after the program name. "--vpnname=" names the VPN for the
  // events after it, "--event=" enqueues one event at once, anything else is ignored.
  // Messages go to `errors`. Returns the exit status: 0, or 1 when an event name was
  // invalid or the library could not be set up.
  int run(std::span<const std::string> arguments, std::ostream& errors) const;

 private:
  const Files files_;
  const Deployment deployment_;
};

}  // namespace pemmit
