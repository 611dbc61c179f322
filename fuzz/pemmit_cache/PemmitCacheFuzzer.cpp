// Feeds arbitrary bytes to pemmit-send as its cache file: the file is loaded, an event
// is added and the cache saved, which must always leave a file that parses; and the
// strip must leave an envelope within its limits.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "pemmit-send/CacheStrip.h"
#include "pemmit-send/Pemmit.h"
#include "pemmit-send/TelemetryProto.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/sysinfo/FakeHostFacts.h"

namespace {

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int32_t kInstall[] = {13, 0, 4};

// The module with a cache file in a folder of its own, set up once per process.
class CacheUnderTest {
 public:
  CacheUnderTest() {
    pemmit::pemmit_product_info product;
    product.code = 80;
    product.version = "4.8.2";
    pemmit::pemmit_config config;
    config.path = cache_.c_str();
    // Never full, so nothing is ever sent.
    config.max_size = 0xFFFFFFFF;
    // The collector is never reached; the address only has to be well formed.
    pemmit::Deployment deployment{"https://127.0.0.1:9/receive3", "https://127.0.0.1:9/receive3",
                                  "",
                                  std::make_shared<platform::VirtualClock>(
                                      platform::Clock::WallTime(std::chrono::seconds(kNow))),
                                  std::make_shared<platform::FakeHostFacts>()};
    if (pemmit::pemmit_init(product, config, std::move(deployment)) != 0) std::abort();
  }
  ~CacheUnderTest() { pemmit::pemmit_fini(); }

  const std::string& cache() const { return cache_; }

 private:
  const platform::testing::TemporaryDirectory folder_;
  const std::string cache_ = folder_ / "pemmit.cache";
};

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void checkStripInvariant(const std::string& bytes, std::uint32_t maxSize) {
  pemmit::proto::Envelope envelope;
  envelope.ParseFromString(bytes);
  const pemmit::CacheLimits limits{maxSize, 45};
  pemmit::pemmit_strip(&envelope, limits, kNow);
  if (envelope.record_size() == 0) return;
  const pemmit::proto::Record& first = envelope.record(0);
  if (first.event_size() == 0) std::abort();
  if (envelope.ByteSizeLong() > maxSize) std::abort();
  if (first.event(0).time() < kNow - 45 * 86'400) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CacheUnderTest module;
  const platform::LogCapture quiet;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  checkStripInvariant(bytes, static_cast<std::uint32_t>(size / 2));

  std::ofstream(module.cache(), std::ios::binary | std::ios::trunc) << bytes;
  pemmit::pemmit_identity_info identity;
  identity.guid = "guid";
  pemmit::pemmit_event_info event;
  event.types = kInstall;
  event.type_count = 3;
  if (pemmit::pemmit_enqueue_event(identity, event, 0) != 0) std::abort();
  pemmit::proto::Envelope saved;
  if (!saved.ParseFromString(readWhole(module.cache()))) std::abort();
  if (saved.record_size() == 0) std::abort();
  return 0;
}
