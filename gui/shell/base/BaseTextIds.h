// Ids of the language module's texts that the shell's base shows. The API's names are reused
// for the same texts.
#pragma once

#include "api/link/ApiTextIds.h"
#include "platform/base/TextIdList.h"

// X(name, id)
#define QUARN_SHELL_BASE_TEXT_IDS(X)                                      \
  X(kNetwork, 7007)             /* ~gen_dyn_network~ */                   \
  X(kUnknown, 7011)             /* ~gen_dyn_unknown~ */                   \
  X(kNoReaderName, 7027)        /* ~gen_dyn_noreadername~ (%d address) */ \
  X(kReadersNotLoggedOn, 13115) /* (%s readers) */                        \
  X(kReadersCodeRefused, 13116) /* (%s readers) */                        \
  X(kReadersNoAnswer, 13117)    /* (%s readers) */                        \
  X(kReadersFailed, 13118)      /* (%s readers) */                        \
  X(kReadersNoDatabase, 13129)  /* (%s readers) */                        \
  X(kReadersBusy, 13130)        /* (%s readers) */                        \
  X(kClipboardNoAnswer, 13090)                                            \
  X(kClipboardUnread, 13091)                                              \
  X(kSelectionNoAnswer, 13093)                                            \
  X(kClipboardNoText, 13094)                                              \
  X(kSelectionNoText, 13095)                                              \
  X(kMenuSelectAll, 10050)

namespace quarn::shell::text {

QUARN_TEXT_ID_CONSTANTS(QUARN_SHELL_BASE_TEXT_IDS, kShellBaseTextIds)

using quarn::api::text::kCardTypeBase;
using quarn::api::text::kUserLevelBase;

}  // namespace quarn::shell::text
