// Property-list stores: parsing and writing a settings file of typical size, one
// settings change written through the user defaults (merge and atomic replace), and
// binary lists of growing size (the keychain stand-in's format), read beside the same
// document in XML, so a reader that grows faster than its input shows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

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

// A document shaped like a keychain file: one array of item dictionaries, as many as
// make about `bytes` bytes in binary form (an item takes about 150 bytes there).
PropertyValue itemsOfAbout(std::int64_t bytes) {
  PropertyValue::Array items;
  const std::int64_t count = std::max<std::int64_t>(1, bytes / 150);
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string number = std::to_string(i);
    items.emplace_back(PropertyValue::Dictionary{
        {"account", "user-" + number},
        {"service", "vpn.service." + number},
        {"label", "Item " + number},
        {"data", PropertyValue::Data(48, static_cast<std::uint8_t>(i))},
        {"created", i},
    });
  }
  return PropertyValue::Dictionary{{"items", std::move(items)}};
}

void documentSizes(benchmark::internal::Benchmark* benchmark) {
  for (std::int64_t bytes = 16 << 10; bytes <= 4 << 20; bytes *= 4) benchmark->Arg(bytes);
}

void parseGrowing(benchmark::State& state, PropertyList::Format format) {
  const std::string bytes = *PropertyList::serialize(itemsOfAbout(state.range(0)), format);
  for (auto _ : state) {
    auto parsed = PropertyList::parse(bytes);
    if (!parsed) state.SkipWithError("not read");
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BM_ParseGrowingBinary(benchmark::State& state) {
  parseGrowing(state, PropertyList::Format::Binary);
}
BENCHMARK(BM_ParseGrowingBinary)->Apply(documentSizes)->Unit(benchmark::kMillisecond);

void BM_ParseGrowingXml(benchmark::State& state) { parseGrowing(state, PropertyList::Format::Xml); }
BENCHMARK(BM_ParseGrowingXml)->Apply(documentSizes)->Unit(benchmark::kMillisecond);

void BM_SerializeGrowingBinary(benchmark::State& state) {
  const PropertyValue document = itemsOfAbout(state.range(0));
  std::size_t size = 0;
  for (auto _ : state) {
    const auto bytes = PropertyList::serialize(document, PropertyList::Format::Binary);
    size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_SerializeGrowingBinary)->Apply(documentSizes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
