// Ids of the language module's texts that the panes and their dialogs show. The names of the
// layers below are reused for the same texts.
#pragma once

#include "gui/shell/TextIds.h"
#include "gui/wizards/WizardTextIds.h"
#include "platform/base/TextIdList.h"

// X(name, id)
#define QUARN_PANE_TEXT_IDS(X)                                                             \
  X(kClearEventLogQuestion, 4002)                                                          \
  X(kNoEventsFound, 4007)                                                                  \
  X(kNoUsersFound, 4009)                                                                   \
  X(kRemoveUserQuestion, 4010)                                                             \
  X(kRetrievingEvents, 4012)                                                               \
  X(kRetrievingUsers, 4013)                                                                \
  X(kNoParametersFound, 4016)    /* ~msg_dyn_noparametersfound~ */                         \
  X(kRetrievingParameters, 4017) /* ~msg_dyn_retrievingparameters~ */                      \
  X(kErrorRetrievingEvents, 4018)                                                          \
  X(kNoUserDatabase, 4020)                                                                 \
  X(kNoEventDatabase, 4021)                                                                \
  X(kCopyingUsers, 4023)                                                                   \
  X(kRemovingUsers, 4024)                                                                  \
  X(kFailedToCollectAll, 4025) /* (%s lines of readers by cause) */                        \
  X(kResetPinQuestion, 4028)                                                               \
  X(kNoSecurityEventsFound, 4029)                                                          \
  X(kNoConfigurationEventsFound, 4030)                                                     \
  X(kNoUsersInGroup, 4032)                                                                 \
  X(kNoUsersInLevel, 4036)                                                                 \
  X(kEventFilesFilter, 7004)                                                               \
  X(kParameterFilesFilter, 7009) /* ~gen_dyn_parameterfiles~ */                            \
  X(kEdit, 7025)                                                                           \
  X(kAdd, 7026)                                                                            \
  X(kOther, 7029)                                                                          \
  X(kColumnReaders, 7037)                                                                  \
  X(kTo, 7039)                                                                             \
  X(kAlways, 7040)                                                                         \
  X(kFindAllEventsOfUser, 7049)                                                            \
  X(kNumberOfEvents, 7052) /* (%ld events) */                                              \
  X(kMoveTo, 7065)                                                                         \
  X(kMoveToLevel, 7066)                                                                    \
  X(kChangeAccessCode, 7067) /* ~cap_changeaccesscode~ */                                  \
  X(kUserDatabaseNotSaved, 8050)                                                           \
  X(kCannotLoadUserList, 8051) /* (%s file, %s reason) */                                  \
  X(kNotAUserList, 8052)       /* (%s file) */                                             \
  X(kInvalidUserInList, 8053)  /* (%s file, %ld user) */                                   \
  X(kCannotSaveUsers, 8404)    /* (%ld users) */                                           \
  X(kColumnNetwork, 8501)      /* ~col_optionscommunication_network~ */                    \
  X(kNoAdministrator, 8503)    /* ~msg_optionsautoarchive_noadministrator~ */              \
  X(kCurrentDay, 8504)         /* ~msg_optionsreader_currentday~; range options to 8508 */ \
  X(kJobSettingsNotWritten, 8509)                                                          \
  X(kFindCaption, 8850)     /* ~cap_find~ */                                               \
  X(kNotOnlyFacility, 8851) /* ~msg_find_notonlyfacility~ */                               \
  X(kFoundEvent, 8853)      /* ~msg_findprogress_foundevent~ (%s description) */           \
  X(kFindDescription, 8854) /* ~msg_findprogress_description~ (%ld readers) */             \
  X(kFindStatus, 8855)      /* ~msg_findprogress_status~ (%s reader) */                    \
  X(kFound, 8856)           /* ~msg_findprogress_found~ (%ld) */                           \
  X(kFindError, 8857)       /* ~msg_findprogress_error~ */                                 \
  X(kNoneFound, 8858)       /* ~msg_findprogress_nonefound~ (%ld readers) */               \
  X(kStatusAll, 8859)       /* ~msg_findprogress_statusall~ */                             \
  X(kFindAllEvents, 9050)   /* ~evt_findevent_all~ */                                      \
  X(kFindAccessDenied, 9051)                                                               \
  X(kFindAccessGranted, 9052)                                                              \
  X(kFindSecurityEvents, 9053) /* ~evt_findevent_security~ */                              \
  X(kFindConfigurationEvents, 9054)                                                        \
  X(kFindStatusEvents, 9055)                                                               \
  X(kFindAllLevels, 9056)       /* ~lev_finduser_all~ */                                   \
  X(kConfirmSetToDefault, 9700) /* ~msg_parameters_confirmsettodefault~ */                 \
  X(kColumnParameter, 9701)     /* ~col_parameters_name~ */                                \
  X(kColumnValue, 9702)         /* ~col_parameters_value~ */                               \
  X(kParametersChanged, 9706)   /* ~msg_parameters_changed~ */                             \
  X(kConfirmSaveExtended, 9707) /* ~msg_parameters_confirmsaveextended~ */                 \
  X(kNeedResetInfo, 9708)       /* ~stc_parameters_needreset~ */                           \
  X(kParameterSaveFailed, 9709) /* ~msg_parameters_savefailed~ (%s parameter) */           \
  X(kTimeSchemeChanged, 9720)                                                              \
  X(kHeaderGeneral, 9722)                                                                  \
  X(kHeaderTimeScheme, 9723)                                                               \
  X(kNoFreeTimeScheme, 9724)                                                               \
  X(kNewTimeSchemeName, 9725)                                                              \
  X(kMenuRemovePeriod, 9726)                                                               \
  X(kMenuAllDays, 9727)                                                                    \
  X(kMenuWorkingDays, 9728)                                                                \
  X(kInvalidPeriods, 9729) /* (%s day) */                                                  \
  X(kPrinterWarning, 9730) /* ~msg_parameters_printerwarning~ */                           \
  X(kMenuCut, 9750)                                                                        \
  X(kMenuCopy, 9751)                                                                       \
  X(kMenuPaste, 9752)                                                                      \
  X(kMenuPrint, 9753)                                                                      \
  X(kMenuRefresh, 9754)                                                                    \
  X(kMenuGroups, 9755)                                                                     \
  X(kMenuAddUser, 9760)                                                                    \
  X(kMenuRemoveUser, 9761)                                                                 \
  X(kMenuClearUserDatabase, 9762)                                                          \
  X(kMenuClearEventLog, 9770)                                                              \
  X(kCodeNotSame, 9800) /* ~msg_changeaccesscode_codenotsame~ */                           \
  X(kWrongCode, 9801)   /* ~msg_changeaccesscode_wrongcode~ */                             \
  X(kEmptyCode, 9802)   /* ~msg_changeaccesscode_emptycode~ */                             \
  X(kTaskEventsHeader, 11000)                                                              \
  X(kTaskSaveEvents, 11002)                                                                \
  X(kTaskEventsShownHeader, 11003)                                                         \
  X(kTaskEventsShown, 11004)          /* (%s location, %ld events) */                      \
  X(kTaskParametersHeader, 11005)     /* ~tsk_parameter_header~ */                         \
  X(kTaskDefaults, 11006)             /* ~tsk_parameter_default~ */                        \
  X(kTaskSaveParameters, 11007)       /* ~tsk_parameter_export~ */                         \
  X(kTaskParameterInformation, 11008) /* ~tsk_parameter_information~ */                    \
  X(kTaskUsersHeader, 11009)                                                               \
  X(kTaskEditUser, 11010)                                                                  \
  X(kTaskResetPin, 11011)                                                                  \
  X(kTaskExportUsers, 11013)                                                               \
  X(kTaskTimeSchemesHeader, 11023)                                                         \
  X(kTaskAddTimeScheme, 11024)                                                             \
  X(kTaskRemoveTimeScheme, 11025)                                                          \
  X(kTaskAddUser, 11029)                                                                   \
  X(kTaskRemoveUser, 11030)                                                                \
  X(kTaskAddCardHolder, 11031)                                                             \
  X(kTaskEditCardHolder, 11032)                                                            \
  X(kMailBody, 12000)          /* ~msg_email_body~ (%s product) */                         \
  X(kMailSubject, 12001)       /* ~msg_email_subject~ (%s product, %s date and time) */    \
  X(kNotAllSearched, 13052)    /* some readers could not be searched */                    \
  X(kUsersNotRead, 13103)      /* (%s location) */                                         \
  X(kNumberOfEventsOne, 13105) /* "1 event" */                                             \
  X(kNothingToSave, 13106)                                                                 \
  X(kNoScheduler, 13107)                                                                   \
  X(kSchedulerReading, 13180)                                                              \
  X(kSchedulerNoAnswer, 13181)     /* (%ld seconds) a write or removal */                  \
  X(kSchedulerReadNoAnswer, 13182) /* (%ld seconds) */                                     \
  X(kSchedulerReadFailed, 13183)                                                           \
  X(kFileNotWritable, 13184)   /* Save As onto a read-only file */                         \
  X(kAccessCodeChanged, 13108) /* (%s parameter) */                                        \
  X(kParametersWritten, 13109)                                                             \
  X(kParametersNotWritten, 13110)                                                          \
  X(kValueClamped, 13111)  /* (%s parameter, %s value, %ld low, %ld high, %ld value) */    \
  X(kEventsNotRead, 13112) /* (%s location) */                                             \
  X(kCountNotRead, 13113)                                                                  \
  X(kEventsDroppedUnread, 13141) /* (%s readers) */                                        \
  X(kListStillRead, 13140)                                                                 \
  X(kLogOnUnreadQuestion, 13119) /* (%s lines of readers by cause) */                      \
  X(kUsersNotLoggedOn, 13120)    /* (%s readers) */                                        \
  X(kUsersCodeRefused, 13121)    /* (%s readers) */                                        \
  X(kEventsNotLoggedOn, 13122)   /* (%s readers) */                                        \
  X(kEventsCodeRefused, 13123)   /* (%s readers) */                                        \
  X(kUsersFailed, 13133)         /* (%s readers) */                                        \
  X(kEventsFailed, 13134)        /* (%s readers) */                                        \
  X(kUsersBusy, 13135)           /* (%s readers) */                                        \
  X(kEventsBusy, 13136)          /* (%s readers) */                                        \
  X(kPasteFailed, 13160)         /* (%08lX error) */                                       \
  X(kClearEventLogFailed, 13254)                                                           \
  X(kNotMovedNotAuthorized, 13400) /* (%s users) */                                        \
  X(kInstallerParametersInfo, 13440)                                                       \
  X(kParameterInstallerOnly, 13441) /* (%s parameter) */                                   \
  X(kParameterRefused, 13442)       /* (%s parameter) */                                   \
  X(kParametersNotWrittenTo, 13443) /* (%s reader, %s lines of parameters by cause) */     \
  X(kReaderNeedsReset, 13444)       /* (%s reader) */                                      \
  X(kSchemeNotWrittenRetry, 13445)  /* (%s scheme, %s lines of readers by cause) */        \
  X(kSchemeNotWritten, 13446)       /* (%s scheme, %s lines of readers by cause) */        \
  X(kClipboardHoldsNoUsers, 13092)

namespace quarn::panes::text {

// Feeds the X(name, id) rows above to the shared list macro, so a new text needs one row there and
// no second edit here. Rows must keep their trailing backslash, except the last, and must use
// block comments: a // comment would swallow the rows joined after it. The ids don't run in
// ascending order (13184 is followed by 13108, and 13092 comes last), so nothing may rely on row
// order. A name brought in by the using-declarations below, such as kAllReaders or kColumnReader
// for the print header, shouldn't also get a row, as the two declarations would clash in this
// namespace.
QUARN_TEXT_ID_CONSTANTS(QUARN_PANE_TEXT_IDS, kPaneTextIds)

using quarn::api::text::kCardTypeBase;
using quarn::api::text::kColumnCardNumber;
using quarn::api::text::kColumnCardType;
using quarn::api::text::kColumnDate;
using quarn::api::text::kColumnDescription;
using quarn::api::text::kColumnFacilityCode;
using quarn::api::text::kColumnLevel;
using quarn::api::text::kColumnName;
using quarn::api::text::kColumnReader;
using quarn::api::text::kColumnTimeScheme;
using quarn::api::text::kColumnValidPeriod;
using quarn::api::text::kEventTextBase;
using quarn::api::text::kUserLevelBase;
using quarn::shell::text::kAllReaders;
using quarn::shell::text::kErrorSavingFile;
using quarn::shell::text::kEvents;
using quarn::shell::text::kExportFilesFilter;
using quarn::shell::text::kNormalUsers;
using quarn::shell::text::kParameters;
using quarn::shell::text::kReady;
using quarn::shell::text::kTaskFindEvents;
using quarn::shell::text::kTaskFindUsers;
using quarn::shell::text::kUnknown;
using quarn::shell::text::kUsers;
using quarn::wizards::text::kAccessAllowed;
using quarn::wizards::text::kAccessDenied;
using quarn::wizards::text::kFirstDay;
using quarn::wizards::text::kNoNetworks;
using quarn::wizards::text::kNotAuthorized;
using quarn::wizards::text::kNumberOfUsers;
using quarn::wizards::text::kNumberOfUsersOne;
using quarn::wizards::text::kRemoveNotOnUserLevel;
using quarn::wizards::text::kRemoveUnknownError;

}  // namespace quarn::panes::text
