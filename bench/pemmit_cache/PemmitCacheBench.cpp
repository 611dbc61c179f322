// The telemetry cache of pemmit-send as it grows, from 256 KiB to 8 MiB: load (read and
// parse), strip (of a cache whose events have all grown too old), save (write through the
// temporary twin and rename) and one enqueue (all of these at once). Each size's cache is
// built once, in time linear in its size, so the figures are the cache's own.
#include <benchmark/benchmark.h>
#include <google/protobuf/io/coded_stream.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "pemmit-send/CacheFile.h"
#include "pemmit-send/CacheStrip.h"
#include "pemmit-send/Pemmit.h"
#include "pemmit-send/TelemetryProto.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/sysinfo/FakeHostFacts.h"

namespace {

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kAged = kNow - 60 * 86'400;
constexpr std::int32_t kInstall[] = {13, 0, 4};
// Room the enqueue benchmark leaves above its cache, so its events grow the cache without
// ever reaching the limit, where pemmit-send would try to send it.
constexpr std::size_t kEnqueueHeadroom = 64 * 1024;
// Enqueues between restorations of the cache: far fewer than fill the headroom.
constexpr std::int64_t kEnqueuesPerRestore = 512;

void cacheSizes(benchmark::internal::Benchmark* benchmark) {
  for (std::int64_t size = 256 << 10; size <= 8 << 20; size *= 2) benchmark->Arg(size);
}

// Bytes one element of a repeated message field adds to its parent: tag, length, message.
std::size_t elementSize(std::size_t messageSize) {
  return 1 + google::protobuf::io::CodedOutputStream::VarintSize64(messageSize) + messageSize;
}

// An envelope of one record, at most `size` and within a few dozen bytes of it, of events
// like the tool's own. The number of events is worked out from the size of one, so the
// envelope is measured once rather than after every event.
pemmit::proto::Envelope buildCache(std::size_t size, std::int64_t eventTime) {
  pemmit::proto::Envelope envelope;
  pemmit::proto::Record* record = envelope.add_record();
  record->set_proto_version(15);
  record->mutable_identity()->set_guid("8c2f0d6e-1b7a-4c55-9e0f-3d2a1b0c9e8f");
  record->mutable_identity()->set_vpn_name("Vyr");
  record->mutable_product()->set_code(80);
  record->mutable_product()->set_version("4.8.2");

  pemmit::proto::Event event;
  for (const std::int32_t type : kInstall) event.add_type(type);
  event.set_time(eventTime);
  event.set_time_zone(-210);
  pemmit::proto::CustomParam* param = event.add_params();
  param->set_key("ppiId");
  param->set_value("partner-9");

  const std::size_t perEvent = elementSize(event.ByteSizeLong());
  // The record's own tag and length take at most 6 bytes in the envelope.
  const std::size_t room = size - 6 - record->ByteSizeLong();
  const std::size_t count = room / perEvent;
  record->mutable_event()->Reserve(static_cast<int>(count));
  for (std::size_t i = 0; i < count; ++i) *record->add_event() = event;
  if (envelope.ByteSizeLong() > size) std::abort();
  return envelope;
}

// Each cache, fresh or aged, built once per size for the whole program.
const pemmit::proto::Envelope& cacheOf(std::int64_t size, std::int64_t eventTime) {
  static std::map<std::pair<std::int64_t, std::int64_t>, pemmit::proto::Envelope> built;
  auto found = built.find({size, eventTime});
  if (found == built.end()) {
    found = built
                .emplace(std::pair{size, eventTime},
                         buildCache(static_cast<std::size_t>(size), eventTime))
                .first;
  }
  return found->second;
}

void writeCacheFile(const std::string& path, const pemmit::proto::Envelope& envelope) {
  if (!pemmit::pemmit_save(path, envelope)) std::abort();
}

void BM_LoadCache(benchmark::State& state) {
  const platform::testing::TemporaryDirectory folder;
  const std::string cache = folder / "pemmit.cache";
  writeCacheFile(cache, cacheOf(state.range(0), kNow));
  for (auto _ : state) {
    pemmit::proto::Envelope envelope;
    if (!pemmit::pemmit_load(cache, static_cast<std::size_t>(state.range(0)), &envelope)) {
      std::abort();
    }
    benchmark::DoNotOptimize(envelope);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadCache)->Apply(cacheSizes)->Unit(benchmark::kMillisecond);

void BM_StripAgedCache(benchmark::State& state) {
  const pemmit::proto::Envelope& aged = cacheOf(state.range(0), kAged);
  const pemmit::CacheLimits limits{static_cast<std::uint32_t>(state.range(0)), 45};
  for (auto _ : state) {
    state.PauseTiming();
    pemmit::proto::Envelope envelope = aged;
    state.ResumeTiming();
    pemmit::pemmit_strip(&envelope, limits, kNow);
    benchmark::DoNotOptimize(envelope);
  }
  state.counters["events"] = static_cast<double>(aged.record(0).event_size());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StripAgedCache)->Apply(cacheSizes)->Unit(benchmark::kMillisecond);

void BM_SaveCache(benchmark::State& state) {
  const platform::testing::TemporaryDirectory folder;
  const std::string cache = folder / "pemmit.cache";
  const pemmit::proto::Envelope& envelope = cacheOf(state.range(0), kNow);
  for (auto _ : state) {
    if (!pemmit::pemmit_save(cache, envelope)) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveCache)->Apply(cacheSizes)->Unit(benchmark::kMillisecond);

void BM_EnqueueIntoACache(benchmark::State& state) {
  const platform::testing::TemporaryDirectory folder;
  const std::string cache = folder / "pemmit.cache";
  const pemmit::proto::Envelope& full = cacheOf(state.range(0), kNow);
  writeCacheFile(cache, full);

  pemmit::pemmit_product_info product;
  product.code = 80;
  product.version = "4.8.2";
  pemmit::pemmit_config config;
  config.path = cache.c_str();
  config.max_size = static_cast<std::uint64_t>(state.range(0)) + kEnqueueHeadroom;
  pemmit::Deployment deployment{"https://127.0.0.1:9/receive3", "https://127.0.0.1:9/receive3", "",
                                std::make_shared<platform::VirtualClock>(
                                    platform::Clock::WallTime(std::chrono::seconds(kNow))),
                                std::make_shared<platform::FakeHostFacts>()};
  if (pemmit::pemmit_init(product, config, std::move(deployment)) != 0) std::abort();
  pemmit::pemmit_identity_info identity;
  identity.guid = "8c2f0d6e-1b7a-4c55-9e0f-3d2a1b0c9e8f";
  identity.vpn_name = "Vyr";
  pemmit::pemmit_event_info event;
  event.types = kInstall;
  event.type_count = 3;

  std::int64_t sinceRestore = 0;
  for (auto _ : state) {
    if (++sinceRestore > kEnqueuesPerRestore) {
      state.PauseTiming();
      writeCacheFile(cache, full);
      sinceRestore = 1;
      state.ResumeTiming();
    }
    if (pemmit::pemmit_enqueue_event(identity, event, 0) != 0) std::abort();
  }
  pemmit::pemmit_fini();
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EnqueueIntoACache)->Apply(cacheSizes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
