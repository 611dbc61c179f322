#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/IdentityProviding.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// Identifiers the test chooses.
class FakeIdentityProviding final : public IdentityProviding {
 public:
  explicit FakeIdentityProviding(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  platform::Uuid installationIdentifier() const override;
  platform::Uuid hardwareIdentifier() const override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;
  // What the getters answer.
  platform::Uuid installationIdentifierValue = platform::Uuid(platform::Uuid::Bytes{});
  platform::Uuid hardwareIdentifierValue = platform::Uuid(platform::Uuid::Bytes{});
};

}  // namespace quillet::testing
