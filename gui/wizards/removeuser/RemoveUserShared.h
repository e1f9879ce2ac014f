// Texts, images and helpers shared by several pages of the wizard.
#pragma once

#include "gui/wizards/PropertySheetEx.h"

#include "platform/base/Types.h"

namespace removeuser_pages {

}  // namespace removeuser_pages
