// Ids of the language module's texts that the wizards and the reader dialogs show. The
// names of the layers below are reused for the same texts.
#pragma once

#include "gui/shell/TextIds.h"
#include "platform/base/TextIdList.h"

// X(name, id)
#define QUARN_WIZARD_TEXT_IDS(X)                                           \
  X(kFirstDay, 2938)          /* Sunday; the other days follow */         \
  X(kNotAuthorized, 4022)     /* the account may not change this user */  \
  X(kAccessAllowed, 7044)     /* the time-scheme grid's legend */          \
  X(kAccessDenied, 7045)                                                   \
  X(kNumberOfUsers, 7054)     /* (%ld users) */                            \
  X(kNoNetworks, 8502)        /* ~msg_optionscommunication_nonetworks~ */ \
  X(kNumberOfUsersOne, 13104) /* "1 user" */

namespace quarn::wizards::text {

QUARN_TEXT_ID_CONSTANTS(QUARN_WIZARD_TEXT_IDS, kWizardTextIds)

}  // namespace quarn::wizards::text
