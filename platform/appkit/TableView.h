#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "platform/appkit/TableColumn.h"
#include "platform/runtime/PropertyValue.h"

namespace platform::appkit {

class TableViewDataSource;

// A table whose cells come from a weakly held data source. What it shows is the data
// source's answer at the last reloadData(), as on screen.
class TableView {
 public:
  explicit TableView(std::vector<TableColumn> columns) : columns_(std::move(columns)) {}

  const std::vector<TableColumn>& tableColumns() const { return columns_; }
  void setDataSource(std::weak_ptr<TableViewDataSource> dataSource) {
    dataSource_ = std::move(dataSource);
  }
  std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }

  void reloadData();
  int reloadCount() const { return reloadCount_; }

  // The cells as last shown, row by row.
  const std::vector<std::vector<std::optional<PropertyValue>>>& shownRows() const { return shown_; }

  // What a user's edit does: an editable column hands the value to the data source;
  // other columns refuse it. Answers whether the value was handed over.
  bool editCell(std::size_t column, std::ptrdiff_t row, std::optional<PropertyValue> value);

 private:
  std::vector<TableColumn> columns_;
  std::weak_ptr<TableViewDataSource> dataSource_;
  std::vector<std::vector<std::optional<PropertyValue>>> shown_;
  int reloadCount_ = 0;
};

}  // namespace platform::appkit
