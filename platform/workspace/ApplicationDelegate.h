#pragma once

#include "platform/runtime/NotificationCenter.h"

namespace platform {

class Application;

// The delegate's answer when the application is asked to terminate.
enum class TerminateReply {
  cancel,  // keep running
  now,     // terminate at once
  later,   // the delegate answers with Application::replyToApplicationShouldTerminate
};

// What the program is told of its application's life. Every call comes on the
// application's main queue.
class ApplicationDelegate {
 public:
  static constexpr const char* kDidFinishLaunchingNotification =
      "NSApplicationDidFinishLaunchingNotification";
  static constexpr const char* kWillTerminateNotification =
      "NSApplicationWillTerminateNotification";

  virtual ~ApplicationDelegate() = default;

  // Once, as the first block the main queue runs.
  virtual void applicationDidFinishLaunching(const Notification& /*notification*/) {}
  // When something asked the application to terminate.
  virtual TerminateReply applicationShouldTerminate(Application& /*application*/) {
    return TerminateReply::now;
  }
  // Last, just before the application stops its main queue.
  virtual void applicationWillTerminate(const Notification& /*notification*/) {}
};

}  // namespace platform
