// Texts, images and helpers shared by several pages of the wizard.
#pragma once

#include "gui/wizards/PropertySheetEx.h"
#include "platform/base/Types.h"
#include "platform/registry/Registry.h"

namespace upload_pages {

// Opens the per-user key for writing, creating it when missing; a failure stores nothing.
bool OpenUserKey(CRegistry& key);

}  // namespace upload_pages
