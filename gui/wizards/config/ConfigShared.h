// Texts, images and helpers shared by several pages of the wizard.
#pragma once

#include "platform/registry/Registry.h"
#include "gui/wizards/PageUserShared.h"
#include "gui/wizards/WizardValueStore.h"
#include "platform/base/Types.h"

#include <QLabel>
#include <QStandardItemModel>
#include <QTreeView>
#include <QWidget>

#include <utility>
#include <vector>

namespace config_pages {

inline constexpr const char16_t* kConfigKey = CWizardValueStore::kConfigurationKey;
inline constexpr const char16_t* kProgramKey = u"Software\\Tarvelo\\Quarn";
inline constexpr UINT kTextNoNetworks = 8502;

DWORD ReadDword(HKEY root, const char16_t* key, const char16_t* name);

// The exterior pages' title: "Verdana Bold" at 12 points.
QLabel* MakeExteriorTitle(QWidget* page, UINT dialogId, UINT controlId);

QLabel* MakeText(QWidget* page, const char* name);

inline constexpr UINT kTextReader = 7010;
inline constexpr UINT kTextAddress = 7001;
inline constexpr UINT kTextComment = 7020;
inline constexpr UINT kTextProgress = 8602;
inline constexpr UINT kTextUpdating = 10029;
inline constexpr UINT kTextReadingReaders = 13890;

inline constexpr int kImageSuccess = 0;
inline constexpr int kImageFailure = 1;
inline constexpr int kImageReader = 4;
inline constexpr int kModeNone = 1;
inline constexpr int kModeProgress = 2;
inline constexpr UINT kTextSerialNumber = 7043;

QTreeView* MakeList(QWidget* parent, QTreeView* list, QStandardItemModel* model, const char* name);

void SetColumns(QTreeView* list, QStandardItemModel* model, const std::vector<std::pair<UINT, int>>& columns);

}  // namespace config_pages
