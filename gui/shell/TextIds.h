// Ids of the language module's texts that the shell shows, with those of the shell's base
// (BaseTextIds.h) in the same namespace.
#pragma once

#include "gui/shell/base/BaseTextIds.h"
#include "platform/base/TextIdList.h"

// X(name, id)
#define QUARN_SHELL_TEXT_IDS(X)                                                         \
  X(kTitleFallback, 100) /* the main window's title without a product name */           \
  X(kEvents, 150)        /* ~gen_itm_events~ */                                         \
  X(kParameters, 151)    /* ~gen_itm_parameters~ */                                     \
  X(kUsers, 152)         /* ~gen_itm_users~ */                                          \
  X(kAllUsers, 153)                                                                     \
  X(kAllEvents, 154)                                                                    \
  X(kAllReaders, 155) /* ~gen_itm_allreaders~ */                                        \
  X(kConfiguration, 156)                                                                \
  X(kSecurityEvents, 157)                                                               \
  X(kConfigurationEvents, 158)                                                          \
  X(kReaderInformation, 160)                                                            \
  X(kNetworkInformation, 161)                                                           \
  X(kTimeSchemes, 162)                                                                  \
  X(kInformation, 164)                                                                  \
  X(kNormalUsers, 165)    /* ~gen_itm_normalusers~; 166 special, 167 night-lock-only */ \
  X(kCannotLoadApi, 4000) /* ~msg_dyn_cannotloadapi~ */                                 \
  X(kCannotLoadApp, 4001) /* ~msg_dyn_cannotloadapp~ */                                 \
  X(kAboutNotice, 4003)   /* notice line of the About box */                            \
  X(kErrorNetworks, 4004) /* the networks could not be listed */                        \
  X(kErrorSavingFile, 4005)                                                             \
  X(kNoReaders, 4008)                                                                   \
  X(kShowNetworkWizard, 4014) /* no reader found: change the network settings? */       \
  X(kAlreadyRunning, 4015)    /* ~msg_quarn_alreadyrunning~ (product name) */           \
  X(kEmptyFolderBar, 4033)                                                              \
  X(kErrorContactingReader, 4034)                                                       \
  X(kErrorReadingReader, 4037) /* logged on, its facts not read (%s: the cause) */      \
  X(kInstallerLevel, 7005)     /* ~gen_dyn_installer~ */                                \
  X(kUserLevel, 7012)          /* ~gen_dyn_user~ */                                     \
  X(kExportFilesFilter, 7013)  /* file-dialog filter: XML, CSV, HTML */                 \
  X(kNo, 7016)                 /* ~gen_dyn_no~ */                                       \
  X(kYes, 7017)                /* ~gen_dyn_yes~ */                                      \
  X(kHelpVisit, 7036)          /* menu item: visit the maker's web site */              \
  X(kHeaderReader, 7046)                                                                \
  X(kHeaderAllReaders, 7047)                                                            \
  X(kHeaderNetwork, 7048)                                                               \
  X(kVersion, 7057) /* ~gen_dyn_version~ (four numbers) */                              \
  X(kWelcome, 7058)                                                                     \
  X(kSearchResults, 7059)                                                               \
  X(kStart, 7060)                                                                       \
  X(kTimeSchemeNormal, 7061) /* default time scheme 0 */                                \
  X(kTimeScheme24Hour, 7062) /* default time scheme 1 */                                \
  X(kTimeSchemeNight, 7063)  /* default time scheme 2 */                                \
  X(kOpenDoorButton, 7064)                                                              \
  X(kAddAccount, 8000)                                                                  \
  X(kRemoveAccount, 8001)                                                               \
  X(kColumnAdministrator, 8002)                                                         \
  X(kColumnLevels, 8003)                                                                \
  X(kCannotRemoveOwnAccount, 8004)                                                      \
  X(kAccountNotSaved, 8005)                                                             \
  X(kEnterAccountName, 8006)                                                            \
  X(kSelectAccountLevel, 8007)                                                          \
  X(kRemoveAccountQuestion, 8008) /* (%s account) */                                    \
  X(kAccountPropertiesNote, 8009)                                                       \
  X(kFirstAccountNote, 8010) /* (%s product) */                                         \
  X(kPasswordTooShort, 8011)                                                            \
  X(kPasswordsDiffer, 8012)                                                             \
  X(kLogonTitle, 8200)      /* (%s product) */                                          \
  X(kAccountNotFound, 8201) /* ~msg_logon_accountnotfound~ (also: no account at all) */ \
  X(kMustChangePassword, 8202)                                                          \
  X(kEnterYourName, 8203)                                                               \
  X(kWrongPassword, 8204)                                                               \
  X(kWrongPasswordLastTry, 8205)                                                        \
  X(kWrongPasswordEnd, 8206)                                                            \
  X(kOptionsCaption, 8500)                                                              \
  X(kNewPasswordsDiffer, 8570)                                                          \
  X(kWrongOldPassword, 8571)                                                            \
  X(kWrongOldPasswordLastTry, 8572)                                                     \
  X(kWrongOldPasswordEnd, 8573)                                                         \
  X(kFindNoDatabase, 8860)                                                              \
  X(kTaskFindEvents, 11001)                                                             \
  X(kTaskFindUsers, 11012)                                                              \
  X(kTaskReaderHeader, 11014)                                                           \
  X(kTaskChangeName, 11015)                                                             \
  X(kTaskSetClock, 11016)                                                               \
  X(kTaskChangeAddress, 11017)                                                          \
  X(kTaskFileSystem, 11018)                                                             \
  X(kTaskSwitchLevel, 11019)                                                            \
  X(kTaskTransferSettings, 11020)                                                       \
  X(kTaskNetworkHeader, 11021)                                                          \
  X(kTaskCommunicationOptions, 11022)                                                   \
  X(kTaskSearchHeader, 11026)                                                           \
  X(kTaskSaveResults, 11027)                                                            \
  X(kTaskStartHeader, 11033)                                                            \
  X(kTaskCreateUserDatabase, 11034)                                                     \
  X(kTaskFindReaders, 11035)                                                            \
  X(kTaskOptions, 11036)                                                                \
  X(kTaskFind, 11037)                                                                   \
  X(kTaskAccounts, 11038)                                                               \
  X(kJobNotStarted, 13300)    /* (%s job, %d seconds) */                                \
  X(kJobLost, 13301)          /* (%s job) */                                            \
  X(kCheckingPassword, 13310) /* while a password is checked */                         \
  X(kStoringAccount, 13311)   /* while a new password is hashed and stored */           \
  X(kNoLockFolder, 13402)     /* no folder for the one-instance lock (product name) */  \
  X(kPrintFailed, 13560)      /* (%s printer or file) */                                \
  X(kPreviewTitle, 13561)                                                               \
  X(kPreviewRecording, 13562) /* while the preview's pages are made */                  \
  X(kPreviewPages, 13563)     /* (%ld pages) */                                         \
  X(kPreviewOnePage, 13564)                                                             \
  X(kPreviewPrint, 13565)                                                               \
  X(kPreviewClose, 13566)                                                               \
  X(kPreviewNotMade, 13567)                                                             \
  X(kPrinting, 13568) /* while a print runs (%s printer or file) */                     \
  X(kPrinted, 13569)  /* a print ended with its pages printed (%s printer or file) */   \
  X(kReadingPage, 13730)                                                                \
  X(kCannotOpenWebAddress, 13740) /* (%s web address) */                                \
  X(kCannotLoadWindows, 13971)    /* the windows module did not load (%s reason) */     \
  X(kReady, 57345)                /* the status bar's idle text */

namespace quarn::shell::text {

QUARN_TEXT_ID_CONSTANTS(QUARN_SHELL_TEXT_IDS, kShellTextIds)

using quarn::api::text::kColumnName;

// The default time schemes 0, 1, 2.
inline constexpr UINT kTimeSchemeNames[] = {kTimeSchemeNormal, kTimeScheme24Hour, kTimeSchemeNight};

}  // namespace quarn::shell::text
