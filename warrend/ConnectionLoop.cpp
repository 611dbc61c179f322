#include "warrend/ConnectionLoop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/runtime/ConditionLock.h"
#include "platform/runtime/Fatal.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/SysLog.h"
#include "warrend/Connection.h"

namespace warrend {
namespace {

constexpr auto kInterruptWait = std::chrono::seconds(3);

// poll() reports a hang-up or an error apart from readiness; both count as ready here,
// and the participant's own recv()/send() then finds out what happened.
constexpr short kReadReady = POLLIN | POLLHUP | POLLERR | POLLNVAL;
constexpr short kWriteReady = POLLOUT | POLLHUP | POLLERR | POLLNVAL;

platform::WakeupPipe makeControlPipe() {
  auto pipe = platform::WakeupPipe::create();
  if (!pipe) {
    platform::fatal(
        platform::format("Connection: pipe() failed [%d]", static_cast<int>(pipe.error().code)));
  }
  return pipe.take();
}

}  // namespace

ConnectionLoop::ConnectionLoop(std::shared_ptr<platform::Clock> clock)
    : clock_(std::move(clock)), control_(makeControlPipe()) {}

ConnectionLoop::~ConnectionLoop() {
  if (queue_) {
    interrupt();
    queue_.reset();  // waits for the loop's block to return
  }
  std::lock_guard lock(listMutex_);
  list_.reset();
}

void ConnectionLoop::run() {
  if (queue_) return;
  queue_ = platform::DispatchQueue::create("service.connection");
  queue_->async([this] {
    while (runPass()) {
    }
  });
}

void ConnectionLoop::wakeup() { control_.wake(); }

void ConnectionLoop::interrupt() {
  if (!queue_) return;
  interruptRequested_ = true;
  control_.wake();
  // The block runs once the loop's own block has returned, which may be long after this
  // wait gave up, so it holds the state it reports to rather than pointing into this frame.
  constexpr int kRunning = 0;
  constexpr int kFinished = 1;
  auto finished = std::make_shared<platform::ConditionLock>(kRunning, clock_);
  queue_->async([finished] {
    finished->lock();
    finished->unlockWithCondition(kFinished);
  });
  if (!finished->lockWhenCondition(kFinished, clock_->now() + kInterruptWait)) return;
  finished->unlock();
  queue_.reset();
}

ConnectionLoop::List ConnectionLoop::allConnections() const {
  std::lock_guard lock(listMutex_);
  return list_ ? *list_ : List{};
}

void ConnectionLoop::add(std::shared_ptr<Connection> participant) {
  {
    std::lock_guard lock(listMutex_);
    auto next = std::make_shared<List>(list_ ? *list_ : List{});
    next->push_back(std::move(participant));
    list_ = std::move(next);
  }
  wakeup();
}

bool ConnectionLoop::drainControlPipe() {
  control_.drain();
  return interruptRequested_.exchange(false);
}

void ConnectionLoop::failPoll(int error, const List& passList) {
  {
    std::lock_guard lock(listMutex_);
    list_.reset();
  }
  platform::syslogf(LOG_ERR, "Connection select() failed [%d]", error);
  std::string connections = "(";
  for (size_t i = 0; i < passList.size(); ++i) {
    connections += (i ? ", " : "") + passList[i]->description();
  }
  connections += ")";
  platform::fatal(platform::format("Connection select() failed [%d], connections: %s", error,
                                   connections.c_str()));
}

void ConnectionLoop::preparePollSet(const std::shared_ptr<const List>& passList) {
  const bool sameList = !pollSet_.empty() && !polledList_.owner_before(passList) &&
                        !passList.owner_before(polledList_);
  if (sameList && (!passList || refreshWantedEvents(*passList))) return;

  // Cleared, not freed: the capacity of earlier passes is reused.
  pollSet_.clear();
  pollSet_.push_back({control_.readFd(), POLLIN, 0});
  slots_.assign(passList ? passList->size() : 0, 0);
  if (passList) {
    for (size_t i = 0; i < passList->size(); ++i) {
      const int fd = (*passList)[i]->fd();
      if (fd < 0) continue;
      slots_[i] = pollSet_.size();
      pollSet_.push_back({fd, 0, 0});
    }
  }
  polledList_ = passList;
  if (passList) refreshWantedEvents(*passList);
}

bool ConnectionLoop::refreshWantedEvents(const List& passList) {
  for (size_t i = 0; i < passList.size(); ++i) {
    const Connection& participant = *passList[i];
    const int fd = participant.fd();
    if (slots_[i] == 0) {
      if (fd >= 0) return false;
      continue;
    }
    pollfd& entry = pollSet_[slots_[i]];
    if (entry.fd != fd) return false;
    // Asked on every pass: a participant's wishes change without the list changing (a
    // reply queued, the listener paused).
    short events = 0;
    if (participant.wantRead()) events |= POLLIN;
    if (participant.wantWrite()) events |= POLLOUT;
    entry.events = events;
  }
  return true;
}

bool ConnectionLoop::runPass() {
  std::shared_ptr<const List> passList;
  {
    std::lock_guard lock(listMutex_);
    passList = list_;
    preparePollSet(passList);
  }

  if (::poll(pollSet_.data(), pollSet_.size(), -1) < 0) {
    const int error = errno;
    if (error == EINTR || error == EAGAIN) return true;
    failPoll(error, passList ? *passList : List{});
  }

  bool interrupted = false;
  if (pollSet_[0].revents != 0) interrupted = drainControlPipe();

  if (passList) {
    std::lock_guard lock(listMutex_);
    passThread_ = std::this_thread::get_id();
    dropped_.clear();
    for (size_t i = 0; i < passList->size(); ++i) {
      Connection& participant = *(*passList)[i];
      const size_t slot = slots_[i];
      const short ready = slot ? pollSet_[slot].revents : 0;
      // A hang-up is reported whatever was asked for; a paused participant hears of it
      // once it reads again.
      if (!participant.wantClose() && participant.fd() >= 0 && (ready & kReadReady) &&
          (pollSet_[slot].events & POLLIN)) {
        participant.read();
      }
      if (participant.wantWrite() && !participant.wantClose() && participant.fd() >= 0 &&
          (ready & kWriteReady) && (pollSet_[slot].events & POLLOUT)) {
        participant.write();
      }
      if (participant.wantClose()) participant.closeDescriptor();
      if (participant.fd() < 0) dropped_.push_back(&participant);
    }
    if (!dropped_.empty()) {
      // Filter the current list, not the pass list: participants that joined
      // during this pass stay.
      auto next = std::make_shared<List>();
      for (const auto& participant : *list_) {
        if (std::find(dropped_.begin(), dropped_.end(), participant.get()) == dropped_.end()) {
          next->push_back(participant);
        }
      }
      list_ = std::move(next);
      dropped_.clear();
    }
    passThread_ = std::thread::id();
  }
  return !interrupted;
}

}  // namespace warrend
