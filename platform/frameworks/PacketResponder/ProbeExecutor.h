#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PacketResponderProbe.pb.h"

namespace platform::packetresponder {

enum class ProbeEvent { failedConnection };

// What makes a probe due: a time trigger (its interval, in seconds) or an event.
struct ProbeTrigger {
  enum class Kind { time, event };
  Kind kind = Kind::time;
  double interval = 0;
  ProbeEvent event = ProbeEvent::failedConnection;

  static ProbeTrigger time(double interval) { return {Kind::time, interval, {}}; }
  static ProbeTrigger onEvent(ProbeEvent event) { return {Kind::event, 0, event}; }
  bool operator==(const ProbeTrigger&) const = default;
};

struct ProbeConfiguration {
  std::vector<ProbeTrigger> triggers;
  // No two probes closer than this, in seconds, whatever triggers them.
  double minimalProbeInterval = 0;
};

// What an executor asks of its owner.
class ProbeExecutorDelegate {
 public:
  virtual ~ProbeExecutorDelegate() = default;
  virtual void generateCorrelationId(std::function<void(const std::string& id)> completion) = 0;
  // The loss of pings to the owner's host, in percent.
  virtual void measurePacketLoss(std::function<void(double loss)> completion) = 0;
  virtual void reportResults(const std::vector<Probe>& results) = 0;
};

// Decides by itself whether a triggered probe is due, runs it and reports to its delegate.
class ProbeExecutor {
 public:
  using Progress = std::function<void(double fraction)>;

  virtual ~ProbeExecutor() = default;
  virtual void performTimedProbeIfNeeded() = 0;
  virtual void performEventBasedProbeIfNeeded(ProbeEvent event, const std::string& correlationId,
                                              std::optional<double> pingPacketLoss,
                                              Progress progress) = 0;
};

}  // namespace platform::packetresponder
