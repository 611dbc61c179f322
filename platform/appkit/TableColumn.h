#pragma once

#include <string>

namespace platform::appkit {

// A column of a table view; only editable columns accept a new cell value.
class TableColumn {
 public:
  explicit TableColumn(std::string identifier, bool editable = false)
      : identifier_(std::move(identifier)), editable_(editable) {}

  const std::string& identifier() const { return identifier_; }
  bool isEditable() const { return editable_; }

 private:
  std::string identifier_;
  bool editable_;
};

}  // namespace platform::appkit
