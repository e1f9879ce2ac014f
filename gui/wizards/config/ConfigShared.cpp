/*
 * Small helpers that the wizard's pages build on: a registry read that cannot fail visibly, labels
 * with a fixed look, and a read-only row list. A list is given its model by MakeList first and its
 * columns by SetColumns afterwards.
 */
#include "ConfigShared.h"

#include "DialogText.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/controls/ListColumns.h"
#include "gui/shell/base/FileDialogService.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QString>
#include <QFont>
#include <QSize>

using quarn::shell::ResourceString;

namespace config_pages {

// A missing key, a missing value and a stored 0 all give 0, so a caller must be content with 0 as
// the default.
DWORD ReadDword(HKEY root, const char16_t* key, const char16_t* name)
{
  CRegistry registry;
  DWORD value = 0;
  if (registry.Open(root, key) != ERROR_SUCCESS || registry.QueryDWORD(name, value) != ERROR_SUCCESS)
    return 0;
  return value;
}

QLabel* MakeExteriorTitle(QWidget* page, UINT dialogId, UINT controlId)
{
  auto* title = new QLabel(DialogText(dialogId, controlId), page);
  title->setObjectName(QStringLiteral("titleText"));
  QFont font(QStringLiteral("Verdana"), 12);
  font.setBold(true);
  title->setFont(font);
  title->setWordWrap(true);
  return title;
}

QLabel* MakeText(QWidget* page, const char* name)
{
  auto* label = new QLabel(page);
  label->setObjectName(QString::fromLatin1(name));
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QTreeView* MakeList(QWidget* parent, QTreeView* list, QStandardItemModel* model, const char* name)
{
  list->setObjectName(QString::fromLatin1(name));
  list->setRootIsDecorated(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setIconSize(QSize(16, 16));
  list->setModel(model);
  Q_UNUSED(parent);
  return list;
}

void SetColumns(QTreeView* list, QStandardItemModel* model, const std::vector<std::pair<UINT, int>>& columns)
{
  // The count comes first: the model refuses header data for a column it does not have, and the
  // header has no section to resize.
  model->setColumnCount(static_cast<int>(columns.size()));
  for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
    model->setHeaderData(c, Qt::Horizontal, ResourceString(columns[static_cast<size_t>(c)].first));
    // Widths are given for 96 dpi: 80 becomes 120 at 144 dpi. Multiplying before dividing keeps
    // the integer result exact.
    list->header()->resizeSection(c, columns[static_cast<size_t>(c)].second * list->logicalDpiX() / 96);
  }
  FitListColumns(list);
}

}  // namespace config_pages
