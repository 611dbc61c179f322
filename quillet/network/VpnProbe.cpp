/*
 * Builds the packet-responder probe executor from the "PacketResponderProbe" section of the remote
 * configuration, rebuilds it on each properties-updated notification, and acts as that executor's
 * delegate. The executor is swapped under `mutex_`, so the reachability and ping paths use
 * whichever executor is current when they fire. A configuration that fails validation or has no
 * usable trigger leaves no executor. Each finished probe goes to the telemetry client as
 * serialized bytes and to the logger as one line.
 */
#include "quillet/network/VpnProbe.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "platform/frameworks/PacketResponder/ResponderProbeExecutor.h"
#include "quillet/core/VersionCompare.h"

namespace quillet::network {
namespace {

using platform::PropertyValue;
using platform::packetresponder::Probe;
using platform::packetresponder::ProbeConfiguration;
using platform::packetresponder::ProbeEvent;
using platform::packetresponder::ProbeTrigger;

constexpr const char* kFailedConnection = "failed-connection";

// Searching resumes after the inserted text, so a `to` that contains `from` is not matched again
// and the loop ends. An empty `from` would match at every position, hence the early return.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// Gives the shortest text that reads back as the same double, so 30.0 logs as "30" rather than the
// "30.000000" that std::to_string gives.
std::string shortest(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

// Holds the probe weakly because the probe owns this delegate through `reachabilityDelegate_`; a
// strong reference would form a cycle that keeps both alive.
class VpnProbe::ReachDelegate final : public platform::netutils::ReachabilityDelegate {
 public:
  explicit ReachDelegate(std::weak_ptr<VpnProbe> vpnProbe) : vpnProbe_(std::move(vpnProbe)) {}

  void reachabilityStatusDidChange(int status) override {
    // A status of 0 triggers nothing. Any other status offers the current executor a timed probe,
    // and the executor decides whether to run one.
    if (status == 0) return;
    const auto probe = vpnProbe_.lock();
    if (!probe) return;
    if (const auto executor = probe->probeExecutor()) executor->performTimedProbeIfNeeded();
  }

 private:
  const std::weak_ptr<VpnProbe> vpnProbe_;
};

// Uses `new` because the constructor is private. The delegate and the observer are wired
// afterwards, since both need the finished shared object.
std::shared_ptr<VpnProbe> VpnProbe::create(Services services) {
  if (!services.makeExecutor) {
    services.makeExecutor = [](ProbeConfiguration configuration, auto delegate, auto store,
                               auto packetResponder) {
      return platform::packetresponder::ResponderProbeExecutor::create(
          std::move(configuration), std::move(delegate), std::move(store),
          std::move(packetResponder));
    };
  }
  std::shared_ptr<VpnProbe> probe(new VpnProbe(std::move(services)));
  probe->reachabilityDelegate_ = std::make_shared<ReachDelegate>(probe);
  probe->reachabilityManager_.addDelegate(probe->reachabilityDelegate_);
  platform::NotificationCenter& center = probe->services_.notificationCenter
                                             ? *probe->services_.notificationCenter
                                             : platform::NotificationCenter::defaultCenter();
  const std::weak_ptr<VpnProbe> weak = probe;
  // The observer captures a weak pointer, so a notification that arrives after the probe is gone
  // does nothing.
  probe->herrikObservation_ = center.addObserver(
      std::string(Herrik::propertiesUpdatedNotification()), [weak](const platform::Notification&) {
        if (const auto self = weak.lock()) self->herrikPropertiesChanged();
      });
  // The notification reports only later updates, so the configuration already present is read once
  // here.
  probe->herrikPropertiesChanged();
  return probe;
}

VpnProbe::VpnProbe(Services services) : services_(std::move(services)) {}

void VpnProbe::herrikPropertiesChanged() {
  // With no configuration source, or no such section, the current executor stays as it is.
  if (!services_.herrik) return;
  const auto configuration =
      services_.herrik->propertiesWithSection("Common", "PacketResponderProbe");
  if (configuration) updateProbeExecutor(*configuration);
}

// Each valid configuration builds a fresh executor, even when nothing changed. For example
// {"enabled": true, "triggers": {"event": ["failed-connection", "other"]}} yields one
// failed-connection trigger and an error log for "other".
void VpnProbe::updateProbeExecutor(const PropertyValue::Dictionary& configuration) {
  const auto enabled = configuration.find("enabled");
  const auto triggers = configuration.find("triggers");
  if (enabled == configuration.end() || enabled->second.type() != PropertyValue::Type::Boolean ||
      triggers == configuration.end() || triggers->second.asDictionary() == nullptr) {
    services_.logger->error("vpnProbe remote configuration has invalid format");
    setExecutor(nullptr);
    return;
  }
  // The version gate applies only when the entry is a string and the bundle version is known. A
  // bundle that compares lower disables the probe before "enabled" is consulted.
  if (const auto minimum = configuration.find("minProductVersion");
      minimum != configuration.end() && minimum->second.asString() &&
      services_.bundleShortVersion) {
    if (compareVersions(*services_.bundleShortVersion, *minimum->second.asString()) < 0) {
      services_.logger->error("vpnProbe disabled for the product version " +
                              *services_.bundleShortVersion + ", minimal version " +
                              *minimum->second.asString());
      setExecutor(nullptr);
      return;
    }
  }
  // The format check above proved this is a Boolean, so the optional always holds a value.
  if (!*enabled->second.asBool()) {
    setExecutor(nullptr);
    return;
  }

  std::vector<ProbeTrigger> list;
  for (const auto& [key, value] : *triggers->second.asDictionary()) {
    if (key == "time") {
      if (const auto interval = value.asReal()) {
        list.push_back(ProbeTrigger::time(*interval));
      } else {
        services_.logger->error("vpnProbe remote configuration has invalid format of time trigger");
      }
    } else if (key == "event") {
      const auto* names = value.asArray();
      // A missing array or a single non-string name rejects the whole event entry.
      const bool allText = names && std::all_of(names->begin(), names->end(),
                                                [](const auto& name) { return name.asString(); });
      if (!allText) {
        services_.logger->error(
            "vpnProbe remote configuration has invalid format of event trigger");
        continue;
      }
      for (const PropertyValue& name : *names) {
        if (*name.asString() == kFailedConnection) {
          list.push_back(ProbeTrigger::onEvent(ProbeEvent::failedConnection));
        } else {
          services_.logger->error("vpnProbe remote configuration contains unknown event trigger " +
                                  *name.asString());
        }
      }
    } else {
      services_.logger->error("vpnProbe remote configuration has unknown trigger");
    }
  }
  // No usable trigger, from an empty dictionary or from rejected entries alone, turns the probe
  // off rather than building it with an empty list.
  if (list.empty()) {
    setExecutor(nullptr);
    return;
  }
  setExecutor(services_.makeExecutor(ProbeConfiguration{std::move(list), kMinimalProbeInterval},
                                     weak_from_this(), services_.defaults,
                                     services_.packetResponder));
}

void VpnProbe::setExecutor(std::shared_ptr<platform::packetresponder::ProbeExecutor> executor) {
  std::lock_guard lock(mutex_);
  probeExecutor_ = std::move(executor);
}

std::shared_ptr<platform::packetresponder::ProbeExecutor> VpnProbe::probeExecutor() const {
  std::lock_guard lock(mutex_);
  return probeExecutor_;
}

// Packet loss is measured first, and the event probe is offered only once the pings finish. The
// executor is looked up at that moment, and nothing happens if the probe is gone by then.
void VpnProbe::connectionFailedWithCorrelationId(const std::string& correlationId) {
  ping([weak = weak_from_this(), correlationId](double loss) {
    const auto self = weak.lock();
    if (!self) return;
    if (const auto executor = self->probeExecutor()) {
      executor->performEventBasedProbeIfNeeded(ProbeEvent::failedConnection, correlationId, loss,
                                               nullptr);
    }
  });
}

void VpnProbe::generateCorrelationId(std::function<void(const std::string& id)> completion) {
  completion(services_.correlationId->generate());
}

void VpnProbe::measurePacketLoss(std::function<void(double loss)> completion) {
  ping(std::move(completion));
}

// When the factory makes no pinger, the completion is never called.
void VpnProbe::ping(std::function<void(double loss)> completion) const {
  auto pinger = services_.makePinger(services_.pingHostName, kPings, kPingTimeout);
  if (!pinger) return;
  // The pinger keeps itself alive through its completion until it has run.
  pinger->startPingingWithCompletion([pinger, completion = std::move(completion)] {
    // Loss is missed pings times ten, clamped so the unsigned subtraction cannot wrap. With kPings
    // of 10 and 7 answered: (10 - 7) * 10.0 = 30.0.
    const unsigned answered = std::min(pinger->successfulPings(), kPings);
    completion(static_cast<double>(kPings - answered) * 10.0);
  });
}

// Sorting pointers leaves the caller's vector untouched. The stable sort keeps equal identifiers
// in input order.
void VpnProbe::reportResults(const std::vector<Probe>& results) {
  std::vector<const Probe*> sorted;
  sorted.reserve(results.size());
  for (const Probe& probe : results) sorted.push_back(&probe);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Probe* left, const Probe* right) {
    return left->identifier() < right->identifier();
  });
  for (const Probe* probe : sorted) {
    // Identifiers that contain "ipsec" use the first event id; all others use the second.
    const std::string eventId =
        probe->identifier().find("ipsec") != std::string::npos ? "51.1.1" : "51.1.2";
    const std::string bytes = probe->SerializeAsString();
    services_.pemmitClient->trackEvent(eventId, PropertyValue::Data(bytes.begin(), bytes.end()),
                                       std::nullopt);
    services_.logger->info(logLine(*probe));
  }
}

// Error, duration and packet loss are appended only when present. The stages follow as a bracketed
// list, each stage bracketed and separated by "; ".
std::string VpnProbe::logLine(const Probe& probe) const {
  std::string line = "IPsec connectivity probe: context: " + probe.context() +
                     " correlationId: " + probe.correlationid() +
                     "; identifier: " + probe.identifier() +
                     "; succeeded: " + (probe.succeeded() ? "true" : "false");
  if (probe.has_error()) line += "; error: " + probe.error().text();
  if (probe.has_duration()) line += "; duration: " + std::to_string(probe.duration());
  if (probe.has_pingpacketloss()) line += "; pingPacketLoss: " + shortest(probe.pingpacketloss());
  line += "; stages: [";
  // Passes the responder's host so that each stage's host entry can be stripped; with no
  // responder, the empty host disables the stripping.
  const std::string host = services_.packetResponder ? services_.packetResponder->host() : "";
  for (int index = 0; index < probe.stages_size(); ++index) {
    if (index > 0) line += "; ";
    line += stageText(platform::packetresponder::stageTextForm(probe.stages(index)), host);
  }
  return line + "]";
}

// Example: "sentPackets: 3 \n  receivedPackets: 2\n" first becomes "sentPackets: 3;
// receivedPackets: 2\n". The next passes drop the newline and the space pair, and the renames give
// "[sent packets: 3;received packets: 2]". " \n" must turn into ";" before bare newlines are
// removed.
std::string VpnProbe::stageText(std::string text, const std::string& responderHost) {
  replaceAll(text, " \n", ";");
  replaceAll(text, "\n", "");
  // Removes spaces in pairs, so a run of three spaces leaves one.
  replaceAll(text, "  ", "");
  replaceAll(text, "receivedPackets", "received packets");
  replaceAll(text, "sentPackets", "sent packets");
  replaceAll(text, "probeProtocol", "protocol");
  if (!responderHost.empty()) replaceAll(text, " host: " + responderHost, "");
  const auto isBlank = [](unsigned char c) { return std::isspace(c) != 0; };
  const auto first = std::find_if_not(text.begin(), text.end(), isBlank);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
  // An all-blank text puts `first` at the end and `last` at the start; the check then yields "[]".
  return "[" + (first < last ? std::string(first, last) : std::string()) + "]";
}

}  // namespace quillet::network
