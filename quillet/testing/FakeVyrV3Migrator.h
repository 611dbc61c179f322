#pragma once

#include "quillet/contracts/VyrV3Migrator.h"
#include "quillet/testing/CallRecorder.h"

namespace quillet::testing {

class FakeVyrV3Migrator : public VyrV3Migrator, public CallRecorder {
 public:
  FakeVyrV3Migrator() = default;

  void attemptMigration() override { record("attemptMigration"); }
};

}  // namespace quillet::testing
