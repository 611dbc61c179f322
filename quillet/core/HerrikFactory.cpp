/*
 * Turns bundle Info entries, one settings value and the installation details into the
 * remote-configuration client's arguments, then passes them to the caller's constructor. The
 * environment name is lowercased and matched against four known names. The installation kind
 * depends only on the installation type. The product identifier must be an integer nested under
 * the "YPM" dictionary.
 */
#include "quillet/core/HerrikFactory.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "platform/runtime/Fatal.h"
#include "quillet/contracts/YPMURL.h"

namespace quillet {
HerrikEnvironment HerrikFactory::environment(const platform::UserDefaults& defaults) {
  std::optional<std::string> name = defaults.stringForKey(kEnvironmentKey);
  if (!name) return HerrikEnvironment::production;
  // Lowercasing first lets "Stage" or "STAGE" match; the cast to unsigned char keeps tolower
  // defined for bytes above 127.
  std::transform(name->begin(), name->end(), name->begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::pair<std::string_view, HerrikEnvironment>, 4> kNames{{
      {"test", HerrikEnvironment::test},
      {"stage", HerrikEnvironment::stage},
      {"production", HerrikEnvironment::production},
      {"preview", HerrikEnvironment::preview},
  }};
  for (const auto& [known, environment] : kNames) {
    if (*name == known) return environment;
  }
  // Example: "Staging" lowercases to "staging", matches none of the four names and falls through
  // to production here.
  return HerrikEnvironment::production;
}

std::string HerrikFactory::installationKind(std::optional<std::int64_t> installationType) {
  // An absent installation type compares unequal to the constant, so it yields "bundled".
  return installationType == YPMURL::kStandaloneInstallation ? "standalone" : "bundled";
}

std::shared_ptr<Herrik> HerrikFactory::makeHerrik(
    std::shared_ptr<PemmitClient> pemmitClient, std::shared_ptr<IdentityProviding> identity,
    const YPMURL& ypmUrl, std::shared_ptr<HLCManagerv4> controller,
    std::shared_ptr<platform::UserDefaults> defaults,
    std::shared_ptr<platform::urlsession::NetworkFetching> urlSessionClient30,
    const std::function<std::string()>& mainAppBundleId, const platform::Bundle& bundle,
    const Constructor& construct) {
  // Each lookup may come back empty; they are all checked together below, before anything is
  // built.
  const auto shortVersion = bundle.infoString("CFBundleShortVersionString");
  const auto build = bundle.infoString("CFBundleVersion");
  const platform::PropertyValue* ypm = bundle.objectForInfoDictionaryKey("YPM");
  const platform::PropertyValue* productId = ypm != nullptr ? ypm->find("ProductID") : nullptr;
  const std::optional<std::int64_t> product =
      productId != nullptr ? productId->asInteger() : std::nullopt;
  if (!shortVersion || !build || !product) {
    platform::fatal("Herrik initialization failed");
  }
  const std::string kind = installationKind(ypmUrl.installationType());
  const HerrikEnvironment chosen = environment(*defaults);
  // The shared pointers are moved into the arguments, so this call keeps no reference to them once
  // construct returns.
  return construct(HerrikArguments{
      chosen, *product, mainAppBundleId(), *shortVersion, ypmUrl.installTime(), *build, kind,
      std::move(pemmitClient), std::move(urlSessionClient30), std::move(defaults),
      std::move(identity), std::move(controller), platform::Logger::global()});
}

}  // namespace quillet
