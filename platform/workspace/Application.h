#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/runtime/DispatchQueue.h"
#include "platform/workspace/ApplicationDelegate.h"

namespace platform {

// The program's application: runs the main queue and takes the program through its
// life (launch, the terminate handshake with its delegate, termination). Every step
// runs on the main queue; the operations may be called from any thread.
//
// Termination stops the main queue, so run() returns and the program's main ends by
// returning what run() answered; nothing here exits the process.
class Application : public std::enable_shared_from_this<Application> {
 public:
  enum class State {
    launching,  // did-finish-launching has not been delivered yet
    running,
    awaitingReply,  // the delegate answered "later"
    terminated,     // will-terminate was delivered and the main queue stopped
  };

  // `mainQueue`: the queue run() drives; the process's main queue in programs, a driven
  // queue of their own in tests.
  static std::shared_ptr<Application> create(
      std::shared_ptr<DispatchQueue> mainQueue = DispatchQueue::main());

  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The delegate is held weakly; without one, termination is never put off.
  void setDelegate(std::weak_ptr<ApplicationDelegate> delegate);

  // Queues the delivery of did-finish-launching (only the first call does).
  void finishLaunching();
  // finishLaunching(), then runs the main queue on the calling thread until the
  // application terminates. Answers the program's exit status, 0.
  int run();

  // Queues the handshake: the delegate's applicationShouldTerminate decides. Asked
  // while an answer is awaited, or after termination, it does nothing.
  void terminate();
  // The delegate's answer after TerminateReply::later: true terminates, false keeps
  // running. Without an answer awaited it does nothing.
  void replyToApplicationShouldTerminate(bool shouldTerminate);

  State state() const { return state_.load(); }
  const std::shared_ptr<DispatchQueue>& mainQueue() const { return mainQueue_; }

 private:
  explicit Application(std::shared_ptr<DispatchQueue> mainQueue);

  // On the main queue.
  void didFinishLaunching();
  void askToTerminate();
  void reply(bool shouldTerminate);
  void keepRunning();
  void terminateNow();
  std::shared_ptr<ApplicationDelegate> delegate() const;

  const std::shared_ptr<DispatchQueue> mainQueue_;
  // Changed on the main queue only; read anywhere.
  std::atomic<State> state_{State::launching};
  std::atomic<bool> launchQueued_{false};
  // Main queue only: did-finish-launching was delivered.
  bool launched_ = false;
  mutable std::mutex delegateMutex_;
  std::weak_ptr<ApplicationDelegate> delegate_;  // guarded by delegateMutex_
};

}  // namespace platform
