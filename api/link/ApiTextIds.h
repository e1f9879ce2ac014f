// Ids of the language module's texts that the API loads. The program's layers reuse these
// names for the same texts.
#pragma once

#include "platform/base/TextIdList.h"

// X(name, id)
#define QUARN_API_TEXT_IDS(X)                                                                   \
  X(kEventTextBase, 1000)         /* 1000 + event ID */                                         \
  X(kParameterChanged, 1256)      /* a parameter changed without a value (%s: the parameter) */ \
  X(kUnknownEvent, 1257)          /* an event without a text of its own (%ld: the event ID) */  \
  X(kCardDenied, 1258)            /* access denied to a card without a name (%s: the card) */   \
  X(kParameterTextBase, 2400)     /* 2400 + number: long text, line feed, short text */         \
  X(kCardTypeBase, 3000)          /* 3000 + card type */                                        \
  X(kUserLevelBase, 5000)         /* 5000 + user level */                                       \
  X(kKeypadProgrammerLevel, 5006) /* level 6, the author of the system's own events */          \
  X(kReaderLevelInstaller, 7006)  /* a reader's level parameter */                              \
  X(kReaderLevelUser, 7014)                                                                     \
  X(kColumnReader, 7010) /* ~gen_dyn_reader~ */                                                 \
  X(kColumnName, 7030)   /* ~gen_col_name~ */                                                   \
  X(kColumnCardNumber, 7032)                                                                    \
  X(kColumnFacilityCode, 7033)                                                                  \
  X(kColumnCardType, 7034)                                                                      \
  X(kColumnLevel, 7035)                                                                         \
  X(kColumnValidPeriod, 7038)                                                                   \
  X(kColumnTimeScheme, 7042)                                                                    \
  X(kColumnDate, 7050)                                                                          \
  X(kColumnDescription, 7051)                                                                   \
  X(kArchiveHeader, 12002) /* heading of archived events */

namespace quarn::api::text {

QUARN_TEXT_ID_CONSTANTS(QUARN_API_TEXT_IDS, kApiTextIds)

}  // namespace quarn::api::text
