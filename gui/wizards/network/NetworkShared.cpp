/*
 * Gives a list its column headings and widths from pairs of text id and width, so that each page
 * keeps the two together.
 */
#include "NetworkShared.h"

#include "gui/controls/ListColumns.h"
#include "gui/shell/base/ResourceText.h"

#include <QStringList>

using quarn::shell::ResourceString;

namespace network_pages {

void SetColumns(QStandardItemModel* model, QTreeView* list, std::initializer_list<std::pair<UINT, int>> columns)
{
  QStringList labels;
  for (const auto& column : columns)
    labels << ResourceString(column.first);
  // The labels go first: they give the model its columns, which the widths are then set on.
  model->setHorizontalHeaderLabels(labels);
  int index = 0;
  for (const auto& column : columns)
    list->setColumnWidth(index++, column.second);
  FitListColumns(list);
}

}  // namespace network_pages
