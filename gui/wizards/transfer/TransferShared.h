// Texts, images and helpers shared by several pages of the wizard.
#pragma once

#include "gui/wizards/PropertySheetEx.h"

#include "platform/base/Types.h"

#include <QStandardItem>
#include <QString>

#include <string>

namespace transfer_pages {

// Controls of the dialogs whose texts the language module holds.
inline constexpr UINT kTitle = 1500;

inline constexpr int kBack = CPropertySheetEx::PSWIZB_BACK;
inline constexpr int kNext = CPropertySheetEx::PSWIZB_NEXT;

QString Text16(const std::u16string& text);

QStandardItem* ReadOnlyItem(const QString& text);

}  // namespace transfer_pages
