// The service frame codec on byte buffers, from a 13-byte payload to the largest one a
// frame may carry (64 MiB), beside plain copies of the same bytes: into one kept buffer,
// what any reader pays to take bytes off a socket, and into a fresh buffer per frame,
// what a reader pays that hands each payload on in a buffer of its own (as the codec
// does; above 32 MiB every such buffer is new memory from the system, whose first
// touch dominates). No socket and no thread is involved.
//  - in place: the daemon's way, receiving into receiveSpace() and committing, so each
//    payload's buffer is made at the size its header announced;
//  - by copy: the agent's way, feeding whatever arrived, many frames at once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/serviceframe/FrameDecoder.h"
#include "common/serviceframe/ServiceFrame.h"

namespace {

using common::FrameDecoder;
using common::ServiceFrame;

void payloadSizes(benchmark::internal::Benchmark* benchmark) {
  for (const std::int64_t size : {13, 256, 4096, 64 << 10, 1 << 20, 16 << 20, 64 << 20}) {
    benchmark->Arg(size);
  }
}

std::string frameOf(std::int64_t payloadSize) {
  return ServiceFrame::frame(std::string(static_cast<std::size_t>(payloadSize), 'p'));
}

void BM_CopyFrame(benchmark::State& state) {
  const std::string frame = frameOf(state.range(0));
  std::string into(frame.size(), '\0');
  for (auto _ : state) {
    std::memcpy(into.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(into.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_CopyFrame)->Apply(payloadSizes);

void BM_CopyFrameIntoNewBuffer(benchmark::State& state) {
  const std::string frame = frameOf(state.range(0));
  for (auto _ : state) {
    std::string into(frame.size(), '\0');
    std::memcpy(into.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(into.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_CopyFrameIntoNewBuffer)->Apply(payloadSizes);

void BM_DecodeInPlace(benchmark::State& state) {
  const std::string frame = frameOf(state.range(0));
  FrameDecoder decoder;
  for (auto _ : state) {
    std::string_view arriving = frame;
    for (;;) {
      // What a receive into the offered space would bring.
      const auto space = decoder.receiveSpace();
      const std::size_t count = std::min(space.size(), arriving.size());
      std::memcpy(space.data(), arriving.data(), count);
      arriving.remove_prefix(count);
      if (decoder.commit(count) == FrameDecoder::Status::payloadReady) break;
    }
    const std::string payload = decoder.takePayload();
    benchmark::DoNotOptimize(payload.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_DecodeInPlace)->Apply(payloadSizes);

void BM_DecodeByFeed(benchmark::State& state) {
  const std::string frame = frameOf(state.range(0));
  FrameDecoder decoder;
  std::size_t payloads = 0;
  for (auto _ : state) {
    decoder.feed(frame, [&](std::string payload) {
      benchmark::DoNotOptimize(payload.data());
      ++payloads;
    });
  }
  if (payloads != static_cast<std::size_t>(state.iterations())) state.SkipWithError("lost frames");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_DecodeByFeed)->Apply(payloadSizes);

// Back-to-back small frames arriving in one 64 KiB read, as a busy peer's replies do.
void BM_FeedManySmallFrames(benchmark::State& state) {
  const std::string one = frameOf(13);
  std::string burst;
  while (burst.size() + one.size() <= 64 * 1024) burst += one;
  const std::size_t framesPerBurst = burst.size() / one.size();
  FrameDecoder decoder;
  std::size_t payloads = 0;
  for (auto _ : state) {
    decoder.feed(burst, [&](std::string payload) {
      benchmark::DoNotOptimize(payload.data());
      ++payloads;
    });
  }
  if (payloads != framesPerBurst * static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("lost frames");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(burst.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(framesPerBurst));
}
BENCHMARK(BM_FeedManySmallFrames);

}  // namespace

BENCHMARK_MAIN();
