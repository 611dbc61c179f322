// Times the telemetry cache of pemmit-send at the size it is kept within (512 KiB):
// one enqueue (load, parse, add, strip, write through the temporary twin, rename) and
// the strip of a cache whose events have all grown too old.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "pemmit-send/CacheFile.h"
#include "pemmit-send/CacheStrip.h"
#include "pemmit-send/Pemmit.h"
#include "pemmit-send/TelemetryProto.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/sysinfo/FakeHostFacts.h"

namespace {

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::uint32_t kLimit = 0x80000;
constexpr std::int32_t kInstall[] = {13, 0, 4};

// An envelope of one record just under `size` bytes, of events like the tool's own.
pemmit::proto::Envelope cacheOf(std::size_t size, std::int64_t eventTime) {
  pemmit::proto::Envelope envelope;
  pemmit::proto::Record* record = envelope.add_record();
  record->set_proto_version(15);
  record->mutable_identity()->set_guid("8c2f0d6e-1b7a-4c55-9e0f-3d2a1b0c9e8f");
  record->mutable_identity()->set_vpn_name("Vyr");
  record->mutable_product()->set_code(80);
  record->mutable_product()->set_version("4.8.2");
  while (envelope.ByteSizeLong() < size - 64) {
    pemmit::proto::Event* event = record->add_event();
    for (const std::int32_t type : kInstall) event->add_type(type);
    event->set_time(eventTime);
    event->set_time_zone(-210);
    pemmit::proto::CustomParam* param = event->add_params();
    param->set_key("ppiId");
    param->set_value("partner-9");
  }
  return envelope;
}

void BM_EnqueueIntoAFullCache(benchmark::State& state) {
  const platform::testing::TemporaryDirectory folder;
  const std::string cache = folder / "pemmit.cache";
  if (!pemmit::pemmit_save(cache, cacheOf(kLimit, kNow))) std::abort();

  pemmit::pemmit_product_info product;
  product.code = 80;
  product.version = "4.8.2";
  pemmit::pemmit_config config;
  config.path = cache.c_str();
  // Large enough that nothing is ever sent; the strip still keeps the file near 512 KiB.
  config.max_size = kLimit + 4096;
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

  for (auto _ : state) {
    if (pemmit::pemmit_enqueue_event(identity, event, 0) != 0) std::abort();
  }
  pemmit::pemmit_fini();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLimit);
}
BENCHMARK(BM_EnqueueIntoAFullCache)->Unit(benchmark::kMicrosecond);

void BM_StripAnAgedCache(benchmark::State& state) {
  const pemmit::proto::Envelope aged = cacheOf(kLimit, kNow - 60 * 86'400);
  const pemmit::CacheLimits limits{kLimit, 45};
  for (auto _ : state) {
    state.PauseTiming();
    pemmit::proto::Envelope envelope = aged;
    state.ResumeTiming();
    pemmit::pemmit_strip(&envelope, limits, kNow);
    benchmark::DoNotOptimize(envelope);
  }
  state.counters["events"] = static_cast<double>(aged.record(0).event_size());
}
BENCHMARK(BM_StripAnAgedCache)->Unit(benchmark::kMicrosecond);

void BM_LoadAFullCache(benchmark::State& state) {
  const platform::testing::TemporaryDirectory folder;
  const std::string cache = folder / "pemmit.cache";
  if (!pemmit::pemmit_save(cache, cacheOf(kLimit, kNow))) std::abort();
  for (auto _ : state) {
    pemmit::proto::Envelope envelope;
    if (!pemmit::pemmit_load(cache, kLimit, &envelope)) std::abort();
    benchmark::DoNotOptimize(envelope);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLimit);
}
BENCHMARK(BM_LoadAFullCache)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
