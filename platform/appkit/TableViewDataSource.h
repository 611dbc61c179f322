#pragma once

#include <cstddef>
#include <optional>

#include "platform/runtime/PropertyValue.h"

namespace platform::appkit {

class TableColumn;
class TableView;

// Supplies a table view's rows and takes its edits.
class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;

  virtual std::size_t numberOfRowsInTableView(const TableView& tableView) const = 0;
  // Nothing for a cell without a value.
  virtual std::optional<PropertyValue> objectValue(const TableView& tableView,
                                                   const TableColumn& column,
                                                   std::ptrdiff_t row) const = 0;
  virtual void setObjectValue(TableView& tableView, const std::optional<PropertyValue>& value,
                              const TableColumn& column, std::ptrdiff_t row) = 0;
};

}  // namespace platform::appkit
