#pragma once

#include "quillet/contracts/VyrV3Migrator.h"
#include "quillet/testing/CallRecorder.h"

namespace quillet::testing {

class FakeVyrV3Migrator : public VyrV3Migrator {
 public:
  FakeVyrV3Migrator() = default;

  void attemptMigration() override { recorder.record("attemptMigration"); }

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;
};

}  // namespace quillet::testing
