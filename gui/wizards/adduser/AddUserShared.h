// Texts, images and helpers shared by several pages of the wizard.
#pragma once

#include "gui/wizards/PropertySheetEx.h"

#include "platform/base/Types.h"

#include <QRadioButton>
#include <QWidget>

namespace adduser_pages {

QRadioButton* Radio(int dialogId, UINT controlId, const char* name, QWidget* parent);

}  // namespace adduser_pages
