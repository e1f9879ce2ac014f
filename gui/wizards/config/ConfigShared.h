// Texts, images and helpers shared by several pages of the wizard.
#pragma once

#include "gui/wizards/PageUserShared.h"
#include "gui/wizards/WizardValueStore.h"
#include "platform/base/Types.h"
#include "platform/registry/Registry.h"

#include <QLabel>
#include <QStandardItemModel>
#include <QTreeView>
#include <QWidget>

#include <utility>
#include <vector>

namespace config_pages {

DWORD ReadDword(HKEY root, const char16_t* key, const char16_t* name);

// The exterior pages' title: "Verdana Bold" at 12 points.
QLabel* MakeExteriorTitle(QWidget* page, UINT dialogId, UINT controlId);

QLabel* MakeText(QWidget* page, const char* name);


inline constexpr int kImageSuccess = 0;
inline constexpr int kImageFailure = 1;
inline constexpr int kImageReader = 4;
inline constexpr int kModeNone = 1;
inline constexpr int kModeProgress = 2;

QTreeView* MakeList(QWidget* parent, QTreeView* list, QStandardItemModel* model, const char* name);

void SetColumns(QTreeView* list, QStandardItemModel* model, const std::vector<std::pair<UINT, int>>& columns);

}  // namespace config_pages
