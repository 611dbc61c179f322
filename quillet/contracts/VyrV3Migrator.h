#pragma once

namespace quillet {

// The one-time migration of the earlier major version's settings, login item and
// account. Only made when there is something to migrate.
class VyrV3Migrator {
 public:
  virtual ~VyrV3Migrator() = default;

  // Starts the migration and returns at once.
  virtual void attemptMigration() = 0;
};

}  // namespace quillet
