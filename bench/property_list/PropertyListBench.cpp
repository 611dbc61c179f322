// Property-list stores: parsing and writing a settings file of typical size, and one
// settings change written through the user defaults (merge and atomic replace).
#include <benchmark/benchmark.h>

#include "platform/runtime/PropertyList.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace {

using platform::PropertyList;
using platform::PropertyValue;

PropertyValue typicalSettings() {
  PropertyValue::Dictionary settings;
  for (int i = 0; i < 40; ++i) settings.emplace("flag" + std::to_string(i), i % 2 == 0);
  for (int i = 0; i < 20; ++i) settings.emplace("count" + std::to_string(i), i * 1000);
  PropertyValue::Array networks;
  for (int i = 0; i < 25; ++i) networks.emplace_back("network-" + std::to_string(i));
  settings.emplace("trustedNetworks", std::move(networks));
  settings.emplace("jsUserSettings", PropertyValue::Dictionary{{"ConnectionMode", "optimal"},
                                                               {"PreferredLocation", "de-fra"}});
  return settings;
}

void BM_ParseXml(benchmark::State& state) {
  const std::string bytes = *PropertyList::serialize(typicalSettings(), PropertyList::Format::Xml);
  for (auto _ : state) benchmark::DoNotOptimize(PropertyList::parse(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseXml);

void BM_SerializeXml(benchmark::State& state) {
  const PropertyValue settings = typicalSettings();
  for (auto _ : state)
    benchmark::DoNotOptimize(PropertyList::serialize(settings, PropertyList::Format::Xml));
}
BENCHMARK(BM_SerializeXml);

void BM_UserDefaultsSetObject(benchmark::State& state) {
  platform::testing::TemporaryDirectory dir;
  const auto defaults = platform::UserDefaults::createWithPath(dir / "suite.plist");
  const PropertyValue settings = typicalSettings();
  for (const auto& [key, value] : *settings.asDictionary()) defaults->setObject(value, key);
  std::int64_t counter = 0;
  for (auto _ : state) defaults->setObject(++counter, "connectionCounter");
}
BENCHMARK(BM_UserDefaultsSetObject);

}  // namespace

BENCHMARK_MAIN();
