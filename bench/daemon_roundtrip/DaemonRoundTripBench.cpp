// Ping round trips against the real daemon, beside a raw local-socket echo of the
// same 21 bytes measured in the same run: the echo is the physical limit of a local
// socket, so the ratio of the two is what the daemon's framing, parsing and loop cost.
//
//   bench_daemon_roundtrip --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/serviceframe/ServiceFrame.h"
#include "hlmsg.pb.h"
#include "platform/runtime/Errno.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string pingFrame() {
  HlmMsg msg;
  msg.set_type(HLM_MSG_REQUEST);
  msg.set_opcode(HLM_REQ_PING);
  msg.set_client_data(5);
  return common::ServiceFrame::frame(msg.SerializeAsString());
}

platform::UniqueFd connectTo(const std::string& path) {
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool receiveExactly(int fd, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::recv(fd, buffer + done, size - done, 0);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one framed reply: the header, then as many bytes as it announces.
bool receiveFrame(int fd) {
  unsigned char header[8];
  if (!receiveExactly(fd, reinterpret_cast<char*>(header), sizeof header)) return false;
  const std::size_t length = common::ServiceFrame::payloadLength(header);
  char payload[256];
  return length <= sizeof payload && receiveExactly(fd, payload, length);
}

// The daemon under a temporary root, for the whole run.
class Daemon {
 public:
  Daemon() {
    std::string pattern = (fs::temp_directory_path() / "vyr-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(root_ + "/Library/Application Support/VyrTulnet/run");
    socket_ = root_ + "/Library/Application Support/VyrTulnet/run/service.sock";
    std::string rootVariable = "VYRTULNET_ROOT=" + root_;
    std::vector<char*> envp{rootVariable.data()};
    for (char** entry = environ; *entry; ++entry) envp.push_back(*entry);
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(WARREND_PATH), nullptr};
    ::posix_spawn(&pid_, WARREND_PATH, nullptr, nullptr, argv, envp.data());
    for (int i = 0; i < 2000 && !connectTo(socket_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Daemon() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    fs::remove_all(root_);
  }
  const std::string& socketPath() const { return socket_; }

 private:
  std::string root_;
  std::string socket_;
  pid_t pid_ = -1;
};

// A plain echo server: one blocking thread per client, no framing, no parsing.
class EchoServer {
 public:
  EchoServer() {
    path_ = (fs::temp_directory_path() / ("vyr-echo-" + std::to_string(::getpid()))).string();
    ::unlink(path_.c_str());
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.data(), path_.size());
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_.get(), 128);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int client = ::accept(listener_.get(), nullptr, nullptr);
        if (client < 0) return;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([client] {
          platform::UniqueFd fd(client);
          char buffer[4096];
          for (;;) {
            const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
            if (n <= 0 || !sendAll(fd.get(), std::string(buffer, static_cast<std::size_t>(n)))) {
              return;
            }
          }
        });
      }
    });
  }
  ~EchoServer() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& worker : workers_) worker.detach();
    ::unlink(path_.c_str());
  }
  const std::string& socketPath() const { return path_; }

 private:
  std::string path_;
  platform::UniqueFd listener_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
};

// Latencies of all threads of one benchmark run, for the percentiles.
class Latencies {
 public:
  void add(const std::vector<double>& mine) {
    std::lock_guard lock(mutex_);
    all_.insert(all_.end(), mine.begin(), mine.end());
  }
  void report(benchmark::State& state) {
    std::lock_guard lock(mutex_);
    if (all_.empty()) return;
    std::sort(all_.begin(), all_.end());
    state.counters["p50_us"] = all_[all_.size() / 2];
    state.counters["p99_us"] = all_[std::min(all_.size() - 1, all_.size() * 99 / 100)];
    all_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<double> all_;
};

template <bool Framed>
void roundTrips(benchmark::State& state, const std::string& socketPath) {
  static Latencies latencies;
  const std::string request = pingFrame();
  platform::UniqueFd fd = connectTo(socketPath);
  if (!fd) {
    state.SkipWithError("cannot connect");
    return;
  }
  std::vector<double> mine;
  char echo[64];
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool ok =
        sendAll(fd.get(), request) &&
        (Framed ? receiveFrame(fd.get()) : receiveExactly(fd.get(), echo, request.size()));
    mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!ok) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  latencies.add(mine);
  if (state.thread_index() == 0) {
    // Thread 0 reports after the others joined the run's end barrier.
    latencies.report(state);
  }
}

void BM_DaemonPing(benchmark::State& state) {
  static Daemon daemon;
  roundTrips<true>(state, daemon.socketPath());
}

void BM_RawEcho(benchmark::State& state) {
  static EchoServer echo;
  roundTrips<false>(state, echo.socketPath());
}

BENCHMARK(BM_RawEcho)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
BENCHMARK(BM_DaemonPing)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
