/*
 * Runs the platform network diagnostics on the main queue for one requesting process.
 * networkDiagnosticsWithServiceContainer reads the configuration there and starts a Run. The Run
 * passes the runner's progress to the listener on a repeating timer and cancels the tests whenever
 * the session's connecting or connected value changes. On completion it waits for notifications,
 * calls the caller's completion and, when a result exists, hands it to the pemmit client.
 * Cancelling goes to the same diagnostics object on the same queue.
 */
#include "quillet/network/NetworkDiagnostics.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/Format.h"
#include "platform/runtime/Timer.h"
#include "quillet/contracts/ServiceContainer.h"

namespace quillet::network {
namespace {

using platform::PropertyValue;
using platform::netdiag::DiagnosticsProgress;
using platform::netdiag::TestOutput;

// Indexed by a step's kind; kind 1, the list step, is never named in progress.
constexpr std::array<const char*, 7> kStepNames = {"host_info", "list",      "ping",   "resolve",
                                                   "http",      "responder", "version"};
constexpr int kListStep = 1;

// Converts fractional seconds for the timer; 0.5 becomes 500,000,000 ns.
std::chrono::nanoseconds seconds(double value) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(value));
}

// NaN never counts as the same value, so a NaN progress is always passed on.
bool sameFraction(double a, double b) { return !std::isnan(a) && !std::isnan(b) && a == b; }

}  // namespace

// One run, from its start on the main queue until the runner's completion.
class NetworkDiagnostics::Run : public std::enable_shared_from_this<Run> {
 public:
  struct Services {
    std::shared_ptr<platform::netdiag::Diagnostics> diagnostics;
    std::shared_ptr<VpnSessionManagerProtocol> session;
    std::weak_ptr<XpcListener> listener;
    std::shared_ptr<PemmitClient> pemmitClient;
    std::shared_ptr<platform::Logger> logger;
  };

  Run(Services services, PropertyValue::Dictionary configuration, std::int32_t pid,
      std::int32_t trigger, ResultCompletion completion)
      : services_(std::move(services)),
        configuration_(std::move(configuration)),
        pid_(pid),
        trigger_(trigger),
        completion_(std::move(completion)) {}

  void begin(const std::shared_ptr<platform::DispatchQueue>& mainQueue) {
    // The timer holds a weak pointer, while the runner's two callbacks hold a strong one, which
    // keeps the Run alive after its starter drops it.
    const std::weak_ptr<Run> weak = weak_from_this();
    timer_ = platform::Timer::scheduled(
        seconds(kProgressInterval), true,
        [weak](platform::Timer&) {
          if (const auto run = weak.lock()) run->tick();
        },
        mainQueue);
    // Any change of either value cancels every running test; notifications with an unchanged value
    // are ignored.
    const auto cancelOnChange = [diagnostics = services_.diagnostics](bool newValue,
                                                                      bool oldValue) {
      if (newValue != oldValue) diagnostics->cancelTests({});
    };
    if (services_.session) {
      connectingObservation_ = services_.session->connecting().observe(cancelOnChange);
      connectedObservation_ = services_.session->connected().observe(cancelOnChange);
    }
    const auto self = shared_from_this();
    services_.diagnostics->testWithBinaryOutput(
        configuration_, kTimeLimitSeconds,
        [self](const DiagnosticsProgress& progress) { self->onProgress(progress); },
        [self](const std::optional<std::string>& result, std::vector<TestOutput> outputs) {
          self->onCompletion(result, outputs);
        });
  }

 private:
  void tick() {
    DiagnosticsProgress report;
    {
      std::lock_guard lock(mutex_);
      // Nothing is sent when no progress has arrived or when it equals the last one sent;
      // lastReported_ starting at -1 makes the first one differ.
      if (!held_ || sameFraction(held_->progress, lastReported_)) return;
      lastReported_ = held_->progress;
      report = *held_;
    }
    // The notification goes out after the lock is released, and only to the requesting pid.
    if (const auto listener = services_.listener.lock()) {
      listener->notifyWithPid(
          pid_, [dictionary = progressDictionary(report)](HelperAppNotification& proxy) {
            proxy.networkDiagnosticsProgress(dictionary);
          });
    }
  }

  void onProgress(const DiagnosticsProgress& progress) {
    // Below 1 the value only waits for the next tick, which limits updates to the timer's pace.
    // Progress 1 stops the timer and is sent at once through notify rather than notifyWithPid.
    if (progress.progress < 1) {
      std::lock_guard lock(mutex_);
      held_ = progress;
      return;
    }
    timer_->invalidate();
    if (const auto listener = services_.listener.lock()) {
      listener->notify([dictionary = progressDictionary(progress)](HelperAppNotification& proxy) {
        proxy.networkDiagnosticsProgress(dictionary);
      });
    }
  }

  void onCompletion(const std::optional<std::string>& result,
                    const std::vector<TestOutput>& outputs) {
    timer_->invalidate();
    if (services_.session) {
      services_.session->connecting().removeObservation(connectingObservation_);
      services_.session->connected().removeObservation(connectedObservation_);
    }
    services_.logger->info("Network diagnostics waiting for notifications");
    // Gives pending listener notifications up to kNotificationWaitSeconds before the completion
    // runs.
    if (const auto listener = services_.listener.lock()) {
      listener->waitForNotificationsWithTimeout(kNotificationWaitSeconds);
    }
    services_.logger->info("Network diagnostics complete");
    completion_(result);
    // Only a result with a value is forwarded to telemetry, and only after the completion has run.
    if (result) report(*result, outputs);
  }

  void report(const std::string& result, const std::vector<TestOutput>& outputs) const {
    // Returns without sending unless the configuration has a networkdiag dictionary with an
    // integer version and a masking string known to encodingForMasking, and a pemmit client is
    // present.
    const auto parameters = configuration_.find("networkdiag");
    if (parameters == configuration_.end()) return;
    const auto* dictionary = parameters->second.asDictionary();
    if (dictionary == nullptr) return;
    const auto version = dictionary->find("version");
    const auto masking = dictionary->find("masking");
    if (version == dictionary->end() || masking == dictionary->end()) return;
    if (version->second.type() != PropertyValue::Type::Integer) return;
    const auto* maskingText = masking->second.asString();
    if (maskingText == nullptr) return;
    const auto encoding = encodingForMasking(*maskingText);
    if (!encoding || !services_.pemmitClient) return;

    // Telemetry admits only triggers 1 and 2 with encoding 1; say when a result stays
    // behind, since nothing else will.
    if ((trigger_ != 1 && trigger_ != 2) || *encoding != 1) {
      services_.logger->info(
          platform::format("Network diagnostics result with trigger %d and encoding %d is not sent",
                           trigger_, *encoding));
    }
    std::vector<PropertyValue::Dictionary> dictionaries;
    dictionaries.reserve(outputs.size());
    for (const TestOutput& output : outputs) dictionaries.push_back(output.dictionary);
    // The version goes out as decimal text, for example 3 as "3", together with every test
    // output's dictionary.
    services_.pemmitClient->networkDiagnosticsWithTrigger(
        trigger_, *encoding, std::to_string(*version->second.asInteger()), result, dictionaries);
  }

  const Services services_;
  const PropertyValue::Dictionary configuration_;
  const std::int32_t pid_;
  const std::int32_t trigger_;
  const ResultCompletion completion_;

  std::shared_ptr<platform::Timer> timer_;
  std::shared_ptr<Observable<bool>::Observation> connectingObservation_;
  std::shared_ptr<Observable<bool>::Observation> connectedObservation_;

  // The runner's threads hand progress to the timer on the main queue.
  std::mutex mutex_;
  std::optional<DiagnosticsProgress> held_;
  double lastReported_ = -1.0;
};

NetworkDiagnostics::NetworkDiagnostics(std::shared_ptr<platform::netdiag::Diagnostics> diagnostics,
                                       std::shared_ptr<platform::DispatchQueue> mainQueue,
                                       std::shared_ptr<platform::Logger> logger)
    : diagnostics_(std::move(diagnostics)),
      mainQueue_(std::move(mainQueue)),
      logger_(std::move(logger)) {}

void NetworkDiagnostics::networkDiagnosticsWithServiceContainer(ServiceContainer& container,
                                                                std::int32_t pid,
                                                                std::int32_t trigger,
                                                                ResultCompletion completion) {
  // The container hands out the same services for the life of the process, so taking
  // them now is taking them when the run starts.
  Run::Services services{diagnostics_, container.vpnSessionManager(), container.xpcListener(),
                         container.pemmitClient(), logger_};
  // The configuration is read on the main queue; with no herrik or no NetworkDiagnostics section,
  // the completion gets nullopt and no Run starts.
  mainQueue_->async([mainQueue = mainQueue_, logger = logger_, herrik = container.herrik(),
                     services = std::move(services), pid, trigger,
                     completion = std::move(completion)]() mutable {
    std::optional<PropertyValue::Dictionary> configuration;
    if (herrik) configuration = herrik->propertiesWithSection("Common", "NetworkDiagnostics");
    if (!configuration) {
      // Answered, so that the main application never waits for ever.
      logger->info("Network diagnostics not started: no configuration");
      if (completion) completion(std::nullopt);
      return;
    }
    auto run = std::make_shared<Run>(std::move(services), std::move(*configuration), pid, trigger,
                                     std::move(completion));
    // The local run pointer ends with this closure; the Run lives on through the callbacks that
    // begin registered.
    run->begin(mainQueue);
  });
}

void NetworkDiagnostics::networkDiagnosticsCancelWithServiceContainer(
    ServiceContainer& /*container*/, Completion completion) {
  // Cancels every test on the main queue; the completion runs, with no value, from cancelTests's
  // callback.
  mainQueue_->async([diagnostics = diagnostics_, completion = std::move(completion)] {
    diagnostics->cancelTests([completion] {
      if (completion) completion(std::nullopt);
    });
  });
}

PropertyValue::Dictionary NetworkDiagnostics::progressDictionary(
    const DiagnosticsProgress& progress) {
  PropertyValue::Dictionary dictionary{{"progress", PropertyValue(progress.progress)}};
  // Walks the steps from newest to oldest and names the first with a positive number, a kind other
  // than the list step and a kind inside kStepNames. For example, kinds 0, 2, 1 give "ping"; when
  // none qualify, only progress is set.
  for (auto step = progress.steps.rbegin(); step != progress.steps.rend(); ++step) {
    if (step->number <= 0 || step->kind == kListStep) continue;
    if (step->kind < 0 || step->kind >= static_cast<int>(kStepNames.size())) continue;
    dictionary["step"] = PropertyValue(kStepNames[static_cast<std::size_t>(step->kind)]);
    break;
  }
  return dictionary;
}

std::optional<std::int32_t> NetworkDiagnostics::encodingForMasking(const std::string& masking) {
  // Matching ignores case: "SafeAlpha" gives 1, "DECIMAL" 2 and "Hexa" 3; anything else gives
  // none, which stops report().
  std::string lower = masking;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "safealpha" || lower == "safe-alpha") return 1;
  if (lower == "decimal") return 2;
  if (lower == "hex" || lower == "hexa") return 3;
  return std::nullopt;
}

}  // namespace quillet::network
