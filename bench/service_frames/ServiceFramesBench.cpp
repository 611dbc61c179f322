// How fast the daemon's frame reader takes payloads off a local socket, against a
// plain recv() of the same bytes: the difference is what framing and the loop cost.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "common/serviceframe/ServiceFrame.h"
#include "platform/runtime/Errno.h"
#include "warrend/ConnectionLoop.h"
#include "warrend/GpbConnection.h"
#include "warrend/PeerTrust.h"

namespace {

class Counter final : public warrend::GpbConnection {
 public:
  static std::shared_ptr<Counter> create(warrend::ConnectionLoop& loop, int fd) {
    return std::shared_ptr<Counter>(new Counter(loop, fd));
  }
  std::size_t received = 0;

 protected:
  void processMsg(const std::uint8_t*, std::size_t) override { ++received; }

 private:
  Counter(warrend::ConnectionLoop& loop, int fd)
      : GpbConnection(loop, fd, warrend::PeerTrust(::geteuid(), std::nullopt, "/proc/self/exe")) {}
};

std::string frame(std::size_t size) { return common::ServiceFrame::frame(std::string(size, 'p')); }

void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void BM_FrameReader(benchmark::State& state) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  platform::UniqueFd peer(fds[1]);
  warrend::ConnectionLoop loop;
  auto counter = Counter::create(loop, fds[0]);
  counter->resume();
  const std::string bytes = frame(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const std::size_t before = counter->received;
    std::thread writer([&] { writeAll(peer.get(), bytes); });
    while (counter->received == before) loop.runPass();
    writer.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_FrameReader)->Arg(13)->Arg(4096)->Arg(1 << 20);

void BM_RawRecv(benchmark::State& state) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  platform::UniqueFd ours(fds[0]);
  platform::UniqueFd peer(fds[1]);
  const std::string bytes = frame(static_cast<std::size_t>(state.range(0)));
  std::string buffer(bytes.size(), '\0');
  for (auto _ : state) {
    std::thread writer([&] { writeAll(peer.get(), bytes); });
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::recv(ours.get(), buffer.data() + got, buffer.size() - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    writer.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_RawRecv)->Arg(13)->Arg(4096)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
