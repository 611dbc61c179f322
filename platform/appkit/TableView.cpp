/*
 * Snapshots a data source's cells into shown rows on reload, and forwards edits of editable
 * columns to that source.
 */
#include "platform/appkit/TableView.h"

#include "platform/appkit/TableViewDataSource.h"

namespace platform::appkit {

void TableView::reloadData() {
  ++reloadCount_;
  // Cleared first, so with no living data source the table shows no rows while the reload count
  // still rises.
  shown_.clear();
  auto source = dataSource_.lock();
  if (!source) return;
  const std::size_t rows = source->numberOfRowsInTableView(*this);
  for (std::size_t row = 0; row < rows; ++row) {
    std::vector<std::optional<PropertyValue>> cells;
    for (const TableColumn& column : columns_)
      cells.push_back(source->objectValue(*this, column, static_cast<std::ptrdiff_t>(row)));
    shown_.push_back(std::move(cells));
  }
}

bool TableView::editCell(std::size_t column, std::ptrdiff_t row,
                         std::optional<PropertyValue> value) {
  if (column >= columns_.size() || !columns_[column].isEditable()) return false;
  auto source = dataSource_.lock();
  if (!source) return false;
  // The row goes to the source as given; the shown rows change only on the next reloadData.
  source->setObjectValue(*this, value, columns_[column], row);
  return true;
}

}  // namespace platform::appkit
