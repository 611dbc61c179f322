/*
 * Fills the telemetry client's settings from the bundle's info keys, the host facts and the web
 * locale, and resolves the two fixed file paths.
 */
#include "quillet/app/PemmitClientSettings.h"

#include "platform/runtime/Paths.h"

namespace quillet {

telemetry::PemmitClient::Settings PemmitClientSettings::read(const platform::Bundle& bundle,
                                                             const platform::HostFacts& host,
                                                             const WebLocale& webLocale) {
  telemetry::PemmitClient::Settings settings;
  // The interval and the test-server flag are set only when their key is present; otherwise the
  // Settings defaults stay. A present test-server value that asBool does not yield counts as
  // false.
  if (const auto* interval = bundle.objectForInfoDictionaryKey("PemmitInterval")) {
    settings.pemmitInterval = interval->asReal();
  }
  settings.pingHostName = bundle.infoString("PingHostName");
  if (const auto* testServers = bundle.objectForInfoDictionaryKey("PemmitUseTestServers")) {
    settings.useTestServers = testServers->asBool().value_or(false);
  }
  // Missing version strings become empty texts, whereas pingHostName takes infoString's result as
  // it is.
  settings.shortVersion = bundle.infoString("CFBundleShortVersionString").value_or("");
  settings.bundleVersion = bundle.infoString("CFBundleVersion").value_or("");
  settings.computerModel = host.machineModel();
  settings.userName = host.userName();
  settings.fullUserName = host.fullUserName();
  settings.lang = webLocale.reglid();
  settings.installTimeFile = platform::paths::resolve(kInstallTimePath);
  settings.cachePath = platform::paths::resolve(kCachePath);
  return settings;
}

}  // namespace quillet
