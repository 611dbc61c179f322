#pragma once

#include "quillet/contracts/Alert.h"
#include "quillet/testing/CallRecorder.h"

namespace quillet::testing {

// Records how the panel was set up; runModal() answers the scripted code at once.
class FakeAlert : public Alert {
 public:
  explicit FakeAlert(std::int64_t answer = kFirstButtonReturn) : answer_(answer) {}

  void setAlertStyle(std::uint64_t style) override;
  void setMessageText(std::string text) override;
  void setInformativeText(std::string text) override;
  void addButtonWithTitle(std::string title) override;
  std::int64_t runModal() override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

 private:
  const std::int64_t answer_;
};

}  // namespace quillet::testing
