// Texts, images and helpers shared by several pages of the wizard.
#pragma once

#include "gui/wizards/PropertySheetEx.h"

#include "platform/base/Types.h"

#include <QStandardItemModel>
#include <QTreeView>

#include <initializer_list>
#include <utility>

namespace network_pages {


void SetColumns(QStandardItemModel* model, QTreeView* list, std::initializer_list<std::pair<UINT, int>> columns);

}  // namespace network_pages
