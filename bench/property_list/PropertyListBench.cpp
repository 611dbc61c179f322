// Property-list stores: parsing and writing a settings file of typical size, one
// settings change written through the user defaults (merge and atomic replace), and
// binary lists of growing size (the keychain stand-in's format), read beside the same
// document in XML, so a reader that grows faster than its input shows; and the list
// library's own read of the same lists with and without the measuring in front of it.
#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/runtime/BoundedPropertyListReader.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/testing/BinaryPropertyListBuilder.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/xpc/Message.h"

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

// The list library's own read of `bytes`, without measuring and without turning its
// nodes into values: what the measuring in front of it is set against.
void libraryRead(const std::string& bytes) {
  plist_t root = nullptr;
  const auto length = static_cast<uint32_t>(bytes.size());
  if (plist_is_binary(bytes.data(), length)) {
    plist_from_bin(bytes.data(), length, &root);
  } else {
    plist_from_xml(bytes.data(), length, &root);
  }
  if (!root) std::abort();
  plist_free(root);
}

// The library's read alone, and after the measuring that reading a file puts in front
// of it: the difference is what measuring costs, the allocator's work on what the
// previous read freed included.
void readByTheLibrary(benchmark::State& state, const std::string& bytes, bool measured) {
  const platform::BoundedPropertyListReader reader(PropertyList::kFileLimits);
  for (auto _ : state) {
    if (measured && reader.check(bytes)) state.SkipWithError("refused");
    libraryRead(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

std::string settingsXml() {
  return *PropertyList::serialize(typicalSettings(), PropertyList::Format::Xml);
}
std::string itemsIn(PropertyList::Format format, std::int64_t bytes) {
  return *PropertyList::serialize(itemsOfAbout(bytes), format);
}

void BM_LibraryReadSettingsXml(benchmark::State& state) {
  readByTheLibrary(state, settingsXml(), false);
}
BENCHMARK(BM_LibraryReadSettingsXml);
void BM_MeasuredReadSettingsXml(benchmark::State& state) {
  readByTheLibrary(state, settingsXml(), true);
}
BENCHMARK(BM_MeasuredReadSettingsXml);

void BM_LibraryReadBinary(benchmark::State& state) {
  readByTheLibrary(state, itemsIn(PropertyList::Format::Binary, state.range(0)), false);
}
BENCHMARK(BM_LibraryReadBinary)->Apply(documentSizes)->Unit(benchmark::kMillisecond);
void BM_MeasuredReadBinary(benchmark::State& state) {
  readByTheLibrary(state, itemsIn(PropertyList::Format::Binary, state.range(0)), true);
}
BENCHMARK(BM_MeasuredReadBinary)->Apply(documentSizes)->Unit(benchmark::kMillisecond);

// The measuring alone, with no read's freed blocks left for the allocator to gather.
void BM_MeasureOnlyBinary(benchmark::State& state) {
  const std::string bytes = itemsIn(PropertyList::Format::Binary, state.range(0));
  const platform::BoundedPropertyListReader reader(PropertyList::kFileLimits);
  for (auto _ : state) {
    if (reader.check(bytes)) state.SkipWithError("refused");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_MeasureOnlyBinary)->Apply(documentSizes)->Unit(benchmark::kMillisecond);

// Lists made to expand, which the measuring must refuse at a cost that grows with their
// bytes, as measuring a list that does not expand does (MeasureOnlyBinary), not with what
// they would expand to: an XPC message as large as a message may be, one array holding
// again and again the first of 20 arrays that each hold the next twice.
std::string expandingMessage() {
  using Builder = platform::testing::BinaryPropertyListBuilder;
  constexpr std::size_t kLevels = 20;
  Builder builder;
  for (std::size_t level = 0; level < kLevels; ++level) builder.addArray({level + 1, level + 1});
  builder.addString("x");
  // Every element a reference of one byte, the array's header and the trailer aside.
  const std::size_t elements = platform::xpc::Message::kReadLimits.maxBytes - 256;
  return builder.build(builder.addArray(std::vector<Builder::Index>(elements, 0)));
}

// A file of about 3.8 MB: 250 arrays each holding the next, the innermost holding a
// one-element array again and again, so every reference leads into a container deep down.
std::string deepAndWideFile() {
  using Builder = platform::testing::BinaryPropertyListBuilder;
  constexpr std::size_t kLevels = 250;
  constexpr std::size_t kElements = 3'800'000;
  Builder builder;
  for (std::size_t level = 0; level + 1 < kLevels; ++level) builder.addArray({level + 1});
  builder.addArray(std::vector<Builder::Index>(kElements, kLevels));
  builder.addArray({kLevels + 1});
  builder.addString("x");
  return builder.build(0);
}

void refuse(benchmark::State& state, const std::string& bytes,
            const platform::PropertyListLimits& limits) {
  const platform::BoundedPropertyListReader reader(limits);
  for (auto _ : state) {
    if (!reader.check(bytes)) state.SkipWithError("not refused");
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BM_RefuseExpandingMessage(benchmark::State& state) {
  refuse(state, expandingMessage(), platform::xpc::Message::kReadLimits);
}
BENCHMARK(BM_RefuseExpandingMessage)->Unit(benchmark::kMillisecond);

void BM_RefuseDeepAndWideFile(benchmark::State& state) {
  refuse(state, deepAndWideFile(), PropertyList::kFileLimits);
}
BENCHMARK(BM_RefuseDeepAndWideFile)->Unit(benchmark::kMillisecond);

void BM_LibraryReadXml(benchmark::State& state) {
  readByTheLibrary(state, itemsIn(PropertyList::Format::Xml, state.range(0)), false);
}
BENCHMARK(BM_LibraryReadXml)->Apply(documentSizes)->Unit(benchmark::kMillisecond);
void BM_MeasuredReadXml(benchmark::State& state) {
  readByTheLibrary(state, itemsIn(PropertyList::Format::Xml, state.range(0)), true);
}
BENCHMARK(BM_MeasuredReadXml)->Apply(documentSizes)->Unit(benchmark::kMillisecond);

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
