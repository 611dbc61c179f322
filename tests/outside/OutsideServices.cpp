/*
 * Builds four loopback HTTP servers whose handlers check a request's method or path, count it in
 * an atomic counter, tell it in one line to say_, and return a fixed response. Only the collector
 * runs over TLS, using a server context from the self-signed certificate, which is made in the
 * constructor before any server. addresses() joins each server's base with a fixed path, and
 * summary() reads the counters. Handlers run on the servers' own threads, so the counters are
 * atomics and say_ can be called from several threads at once.
 */
#include "tests/outside/OutsideServices.h"

#include <utility>

#include "tests/outside/EnvelopeReader.h"

namespace outside {
namespace {

// Each path is appended to a server's base in addresses() and compared with the path part of a
// request in the matching handler, so one constant keeps both in step.
constexpr const char* kConfigurationPath = "/configuration";
constexpr const char* kCollectorPath = "/receive3";
constexpr const char* kCaptivePortalPath = "/status";
constexpr const char* kMessagingPath = "/ypm";

// Turns standard and activity tracking on; sending follows the switch.
std::string configurationDocument(bool sendEnabled) {
  // The same three settings go into both the standard section and the v4 activity section.
  const std::string cache =
      R"("trackingEnabled": true, "maxCacheDays": 30, "maxEnvelopeSizeKB": 512)";
  // Built by concatenation: the final run of braces closes every object still open after activity,
  // so any change to the nesting must change that run too.
  return std::string(R"({"id": 1, "name": "loopback", "version": 1, "ttl": 43200, )") +
         R"("sections": {"Common": {"Pemmit": {"sendEnabled": )" +
         (sendEnabled ? "true" : "false") + R"(, "period": 60, "events": {"standard": {)" + cache +
         R"(}, "v4": {"activity": {)" + cache + "}}}}}}}\n";
}

// A page with something to show, as a messaging page would have.
std::string messagingPage() {
  // Fixed HTML: every path that reaches the messaging handler gets this same page.
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>VYR! Tulnet</title>"
         "<style>body{margin:0;width:360px;height:120px;font-family:sans-serif}</style></head>\n"
         "<body><h1>Your connection is protected</h1>\n"
         "<p>A message of the in-product messaging, served on this machine.</p></body></html>\n";
}

// Drops the query, so "/configuration?guid=G-1" becomes "/configuration"; a target without '?' is
// kept whole because find returns npos and substr then takes everything.
std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace

// Members are built in declaration order: the certificate comes before the collector server that
// needs its context, and the servers come last, so callbacks can only reach counters and say_ that
// already exist. Destruction runs the other way and stops the servers first.
OutsideServices::OutsideServices(Options options, Say say)
    : options_(std::move(options)),
      say_(std::move(say)),
      certificate_(options_.certificateFile),
      configurationServer_(std::make_unique<LoopbackHttpServer>(
          [this](const HttpRequest& request) { return configuration(request); })),
      collectorServer_(std::make_unique<LoopbackHttpServer>(
          [this](const HttpRequest& request) { return collector(request); },
          certificate_.serverContext())),
      captivePortalServer_(std::make_unique<LoopbackHttpServer>(
          [this](const HttpRequest& request) { return captivePortal(request); })),
      messagingServer_(std::make_unique<LoopbackHttpServer>(
          [this](const HttpRequest& request) { return messaging(request); })) {}

// The servers listen on ephemeral ports, so these addresses are only known once the servers exist;
// the ping host is always loopback.
ServiceAddresses OutsideServices::addresses() const {
  ServiceAddresses addresses;
  addresses.remoteConfiguration = configurationServer_->base() + kConfigurationPath;
  addresses.collector = collectorServer_->base() + kCollectorPath;
  addresses.captivePortal = captivePortalServer_->base() + kCaptivePortalPath;
  addresses.messaging = messagingServer_->base() + kMessagingPath;
  addresses.pingHost = "127.0.0.1";
  return addresses;
}

std::string OutsideServices::addressLines() const {
  const ServiceAddresses all = addresses();
  return "remote-configuration=" + all.remoteConfiguration + "\ncollector=" + all.collector +
         "\ncaptive-portal=" + all.captivePortal + "\nmessaging=" + all.messaging + "\n";
}

// Each counter is read on its own, so a request handled during the call can show in one count and
// not yet in another.
std::string OutsideServices::summary() const {
  return "outside services served " + std::to_string(configurations_.load()) +
         " remote configuration(s), " + std::to_string(posts_.load()) + " telemetry post(s) with " +
         std::to_string(events_.load()) + " event(s), " + std::to_string(portalChecks_.load()) +
         " captive-portal check(s) and " + std::to_string(pages_.load()) + " messaging page(s)";
}

HttpResponse OutsideServices::configuration(const HttpRequest& request) {
  // A query string is allowed; any other method or path gets 404 and is not counted.
  if (request.method != "GET" || pathOf(request.target) != kConfigurationPath) {
    say_("remote configuration: unknown request " + request.method + " " + request.target);
    return {404};
  }
  ++configurations_;
  say_(options_.sendDisabled ? "remote configuration fetched (sending disabled)"
                             : "remote configuration fetched");
  // The document's sendEnabled is the inverse of the sendDisabled option.
  return {200, "application/json", {}, configurationDocument(!options_.sendDisabled)};
}

HttpResponse OutsideServices::collector(const HttpRequest& request) {
  if (request.method != "POST" || pathOf(request.target) != kCollectorPath) {
    say_("telemetry collector: unknown request " + request.method + " " + request.target);
    return {404};
  }
  // An empty optional means the body could not be read as an envelope; the post then gets 400 and
  // neither counter moves.
  const auto events = readEnvelope(request.body);
  if (!events) {
    say_("telemetry post not understood (" + std::to_string(request.body.size()) + " bytes)");
    return {400};
  }
  // posts_ counts envelopes and events_ counts the events inside them, so one envelope with four
  // events adds 1 and 4.
  ++posts_;
  events_ += static_cast<unsigned>(events->size());
  for (const ReceivedEvent& event : *events) {
    say_("telemetry event received: " + event.name() + event.figures());
  }
  // The reply has an empty body; the acknowledgement header is its only content.
  return {200, "text/plain", {"X-QRX-Receiver-Ack: 1"}, ""};
}

HttpResponse OutsideServices::captivePortal(const HttpRequest& request) {
  // Any method is accepted here, but the whole path must match, so "/status/other" gets 404.
  if (pathOf(request.target) != kCaptivePortalPath) {
    say_("captive-portal check: unknown request " + request.method + " " + request.target);
    return {404};
  }
  ++portalChecks_;
  say_("captive-portal check answered: open network");
  return {200, "application/json", {}, "{\"status\": \"OK\"}\n"};
}

HttpResponse OutsideServices::messaging(const HttpRequest& request) {
  // Any path is served and only the method is checked; methods other than GET and HEAD get 405.
  if (request.method != "GET" && request.method != "HEAD") {
    say_("messaging: unknown request " + request.method + " " + request.target);
    return {405};
  }
  ++pages_;
  // The query is stripped from the line, so "/ypm/toaster?lang=en" is told as "/ypm/toaster".
  say_("messaging page " + pathOf(request.target) + " served");
  return {200, "text/html; charset=utf-8", {}, messagingPage()};
}

}  // namespace outside
