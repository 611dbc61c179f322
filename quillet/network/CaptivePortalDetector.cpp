/*
 * Runs the captive-portal check as one fetch of the host on the injected client, raced against an
 * optional timer on the same main queue. A shared flag lets only the first of the two complete. A
 * failed fetch, a 404 or an empty body completes with false and an error; any other body is judged
 * by isCaptivePortal(). The one-argument constructor builds the agent's URLSession client with its
 * default time-out, its default-route check and the body cap, and answers on the process's main
 * queue.
 */
#include "quillet/network/CaptivePortalDetector.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/localization/Localization.h"
#include "platform/frameworks/URLSessionNetworking/URLSessionClient.h"
#include "platform/runtime/Logger.h"
#include "quillet/core/HalcyraErrorDomain.h"

namespace quillet {

CaptivePortalDetector::CaptivePortalDetector(std::string host)
    : CaptivePortalDetector(
          std::move(host),
          std::make_shared<platform::urlsession::URLSessionClient>(
              platform::urlsession::URLSessionClient::kDefaultTimeout,
              &platform::urlsession::URLSessionClient::machineHasDefaultRoute, kMaxAnswerBytes),
          platform::DispatchQueue::main()) {}

CaptivePortalDetector::CaptivePortalDetector(
    std::string host, std::shared_ptr<platform::urlsession::NetworkFetching> networkClient,
    std::shared_ptr<platform::DispatchQueue> mainQueue)
    : host_(std::move(host)),
      networkClient_(std::move(networkClient)),
      mainQueue_(std::move(mainQueue)) {}

void CaptivePortalDetector::detectWithTimeout(double seconds, DetectCompletion completion) {
  // Both callbacks run on the main queue, one after the other, so the flag needs no lock.
  auto done = std::make_shared<bool>(false);
  // The completion is moved into shared storage because the fetch callback and the timer both hold
  // it and either may be the one to call it.
  auto shared = std::make_shared<DetectCompletion>(std::move(completion));

  const auto task = networkClient_->fetch(
      host_, {}, mainQueue_,
      [done, shared](platform::Result<platform::urlsession::HttpResponse> result) {
        // An answer that arrives after the timer has fired is dropped here; a timer that fires
        // after the answer is dropped by its own check.
        if (*done) return;
        *done = true;
        if (!result.ok()) {
          (*shared)(false, result.error());
          return;
        }
        const auto& response = result.value();
        // A 404, a missing body or an empty body gives false with kNoUsableAnswer instead of being
        // judged, since isCaptivePortal() is meant for non-empty bodies.
        if (response.statusCode == 404 || !response.body || response.body->empty()) {
          (*shared)(false, HalcyraErrorDomain::make(HalcyraErrorDomain::kNoUsableAnswer));
          return;
        }
        (*shared)(isCaptivePortal(*response.body), std::nullopt);
      });

  if (seconds > 0) {
    // The seconds are turned into a Clock::Duration by duration_cast, which truncates toward zero
    // to the clock's unit; 2.5 fires after 2.5 s on a millisecond or finer clock.
    mainQueue_->after(std::chrono::duration_cast<platform::Clock::Duration>(
                          std::chrono::duration<double>(seconds)),
                      [done, shared, task] {
                        if (*done) return;
                        *done = true;
                        // An answer that has not come by now is of no use: the request
                        // gives its connection up to the checks that follow.
                        if (task) task->cancel();
                        (*shared)(false,
                                  HalcyraErrorDomain::make(
                                      HalcyraErrorDomain::kTimedOut,
                                      common::Localization::L("TimeoutExpired", "Localizable")));
                      });
  }
}

bool CaptivePortalDetector::isCaptivePortal(std::string_view body) {
  // Parsing without exceptions turns malformed JSON into a value that is not an object, so an HTML
  // login page, or a JSON answer cut off at kMaxAnswerBytes, counts as a portal. {"status":"OK"}
  // is open; {"status":"ok"} is a portal, because the comparison is case-sensitive.
  const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  const bool open = json.is_object() && json.contains("status") && json["status"].is_string() &&
                    json["status"].get_ref<const std::string&>() == "OK";
  if (!open) platform::Logger::global()->info("Captive portal / Hotspot authorization detected");
  return !open;
}

}  // namespace quillet
