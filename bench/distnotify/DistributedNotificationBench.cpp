// Root's distributed post to the users' centres while a stranger has filled the shared
// folder with folders named like users' folders: with what earlier posts learned about
// the folder (the steady state), and with a fresh look at every entry (each post after
// the folder changed, and each post while a stranger keeps changing it). Beside them,
// the same post with no foreign folders, and the listing of the folder alone. The shared
// folder lies in memory (/dev/shm), as /run does.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/distnotify/NotificationRecipients.h"
#include "platform/distnotify/UserFolder.h"
#include "platform/distnotify/UserFolderIndex.h"
#include "platform/runtime/Fatal.h"
#include "platform/runtime/LocalSocket.h"

namespace {

using platform::NotificationRecipients;
using platform::UserFolder;
using platform::UserFolderIndex;

// Users with one centre each.
constexpr int kUsers = 20;
constexpr uid_t kFirstUser = 5000;
constexpr uid_t kFirstForeign = 200'000;

// A shared folder with `foreign` folders that fail the owner check and kUsers users'
// folders, each with one bound socket; removed with everything in it at the end.
class SharedFolder {
 public:
  explicit SharedFolder(int foreign) {
    std::string pattern = "/dev/shm/vyr-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) platform::fatal("mkdtemp in /dev/shm");
    base_ = pattern;
    path_ = base_ + "/shared";
    ::mkdir(path_.c_str(), 01777);
    for (int i = 0; i < foreign; ++i) {
      ::mkdir((path_ + "/" + UserFolder::primaryName(kFirstForeign + i)).c_str(), 0700);
    }
    const bool superuser = ::geteuid() == 0;
    for (int i = 0; i < kUsers; ++i) {
      // As another user, each user's own; this user's own otherwise, one folder.
      const uid_t user = superuser ? kFirstUser + i : ::geteuid();
      const std::string folder = path_ + "/" +
                                 (superuser ? UserFolder::primaryName(user)
                                            : UserFolder::fallbackName(user, std::to_string(i)));
      ::mkdir(folder.c_str(), 0700);
      auto socket =
          platform::bindLocalSocket(folder + "/1.x", platform::SocketType::datagram, 0600, 0);
      if (!socket || platform::setNonBlocking(socket.value().get())) platform::fatal("bind");
      if (superuser) {
        ::lchown(folder.c_str(), user, user);
        ::lchown((folder + "/1.x").c_str(), user, user);
      }
      sockets_.push_back(socket.take());
    }
    // Settled, as a folder nobody changed for a while.
    const timespec times[2] = {{::time(nullptr) - 10, 0}, {::time(nullptr) - 10, 0}};
    ::utimensat(AT_FDCWD, path_.c_str(), times, 0);
  }
  ~SharedFolder() { std::filesystem::remove_all(base_); }

  const std::string& path() const { return path_; }

  // Empties the sockets' queues, so that no post finds one full.
  void drain() {
    for (const auto& socket : sockets_) {
      while (platform::receiveDatagram(socket.get(), 64)) {
      }
    }
  }

 private:
  std::string base_;
  std::string path_;
  std::vector<platform::UniqueFd> sockets_;
};

void post(benchmark::State& state, bool keepIndex) {
  SharedFolder shared(static_cast<int>(state.range(0)));
  UserFolderIndex kept;
  std::size_t delivered = 0;
  for (auto _ : state) {
    UserFolderIndex fresh;
    auto recipients = NotificationRecipients::open(shared.path(), 0, keepIndex ? &kept : &fresh);
    if (!recipients) platform::fatal("open");
    auto delivery = recipients.value().deliver("note");
    if (!delivery) platform::fatal("deliver");
    delivered += delivery.value().delivered;
    state.PauseTiming();
    shared.drain();
    state.ResumeTiming();
  }
  state.counters["delivered"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kAvgIterations);
}

void BM_RootPostKnownFolder(benchmark::State& state) { post(state, true); }
void BM_RootPostFreshLook(benchmark::State& state) { post(state, false); }

void BM_ListingAlone(benchmark::State& state) {
  SharedFolder shared(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    DIR* directory = ::opendir(shared.path().c_str());
    std::size_t entries = 0;
    while (::readdir(directory) != nullptr) ++entries;
    ::closedir(directory);
    benchmark::DoNotOptimize(entries);
  }
}

// Fixed iteration counts: the benchmark runs each function once per repetition, so the
// shared folder is made once, not once per trial run.
BENCHMARK(BM_RootPostKnownFolder)
    ->Arg(0)
    ->Arg(100'000)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RootPostFreshLook)
    ->Arg(0)
    ->Arg(100'000)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingAlone)->Arg(100'000)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
