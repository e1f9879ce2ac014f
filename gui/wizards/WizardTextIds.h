// Ids of the language module's texts that the wizards and the reader dialogs show. The
// names of the layers below are reused for the same texts.
#pragma once

#include "gui/shell/TextIds.h"
#include "platform/base/TextIdList.h"

// X(name, id)
#define QUARN_WIZARD_TEXT_IDS(X)                                                         \
  X(kFirstDay, 2938)      /* Sunday; the other days follow */                            \
  X(kNotAuthorized, 4022) /* the account may not change this user */                     \
  X(kReadersLost, 4027)   /* (%s readers) */                                             \
  X(kConfigExitQuestion, 4035)                                                           \
  X(kClose, 7000)                                                                        \
  X(kColumnAddress, 7001)                                                                \
  X(kApplicationFilesFilter, 7002)                                                       \
  X(kDefault, 7003)                                                                      \
  X(kOperatingSystemFilesFilter, 7008)                                                   \
  X(kBaudRate, 7015) /* (%ld bps) */                                                     \
  X(kColumnComment, 7020)                                                                \
  X(kFirmwarePackagesFilter, 7028)                                                       \
  X(kColumnSerialNumber, 7043)                                                           \
  X(kAccessAllowed, 7044) /* the time-scheme grid's legend */                            \
  X(kAccessDenied, 7045)                                                                 \
  X(kNumberOfUsers, 7054) /* (%ld users) */                                              \
  X(kSwitchAllReaders, 8103)                                                             \
  X(kAddUserCaption, 8300)                                                               \
  X(kAddUserTitleProgramming, 8301)                                                      \
  X(kAddUserTitleProgress, 8302)                                                         \
  X(kAddUserTitleProperties, 8303)                                                       \
  X(kAddUserTitleReaders, 8304)                                                          \
  X(kAddUserTitleAccess, 8305)                                                           \
  X(kAddUserAdding, 8306) /* (%s reader) */                                              \
  X(kEditUserCaption, 8307)                                                              \
  X(kAddUserNotLoggedOn, 8308)                                                           \
  X(kUserWizardNoAnswer, 13124)                                                          \
  X(kUserWizardCodeRefused, 13125)                                                       \
  X(kUserWizardFailed, 13138)                                                            \
  X(kUserWizardBusy, 13139)                                                              \
  X(kAddUserTitleValidPeriod, 8309)                                                      \
  X(kAddUserNoUserDatabase, 8311)                                                        \
  X(kAddUserNoProgrammingCards, 8312)                                                    \
  X(kAddUserPressNext, 8313)                                                             \
  X(kAddUserSubTitleProgramming, 8314)                                                   \
  X(kAddUserSubTitleProgress, 8315)                                                      \
  X(kAddUserSubTitleProperties, 8316)                                                    \
  X(kAddUserSubTitleReaders, 8318)                                                       \
  X(kAddUserSubTitleAccess, 8319)                                                        \
  X(kAddUserFailed, 8320)                                                                \
  X(kAddUserAllAdded, 8321)                                                              \
  X(kAddUserNotAllAdded, 8322)                                                           \
  X(kAddUserDoubleNames, 8323)                                                           \
  X(kAddUserSubTitleValidPeriod, 8324)                                                   \
  X(kEditUserAllChanged, 8325)                                                           \
  X(kEditUserPressNext, 8326)                                                            \
  X(kEditUserSubTitleProgress, 8327)                                                     \
  X(kEditUserChanging, 8328) /* (%s reader) */                                           \
  X(kEditUserNotAllChanged, 8329)                                                        \
  X(kAddUserSucceeded, 8330)                                                             \
  X(kEditUserSubTitleReaders, 8331)                                                      \
  X(kAddUserTitleTimeScheme, 8332)                                                       \
  X(kAddUserSubTitleTimeScheme, 8333)                                                    \
  X(kRemoveUserCaption, 8350)                                                            \
  X(kRemoveUserTitleUsers, 8351)                                                         \
  X(kRemoveUserTitleProgress, 8352)                                                      \
  X(kRemoveUserTitleReaders, 8353)                                                       \
  X(kRemoveUserTitleCard, 8354)                                                          \
  X(kRemoveUserSubTitleUsers, 8355)                                                      \
  X(kRemoveUserSubTitleProgress, 8356)                                                   \
  X(kRemoveUserSubTitleReaders, 8357)                                                    \
  X(kRemoveUserSubTitleCard, 8358)                                                       \
  X(kRemoveUserColumnCardNumber, 8359)                                                   \
  X(kRemoveUserColumnCardType, 8360)                                                     \
  X(kRemoveUserColumnFacilityCode, 8361)                                                 \
  X(kRemoveUserColumnName, 8362)                                                         \
  X(kRemoveUserNoReaders, 8363)                                                          \
  X(kRemoveUserNotFound, 8364)                                                           \
  X(kRemoveUserRemoving, 8365) /* (%s reader) */                                         \
  X(kRemoveUserRemoved, 8366)                                                            \
  X(kRemoveUserNoUserDatabase, 8367)                                                     \
  X(kRemoveUserNotLoggedOn, 8368)                                                        \
  X(kRemoveNotOnUserLevel, 8369) /* an installer programmer at user level */             \
  X(kRemoveUnknownError, 8370)                                                           \
  X(kRemoveUserAllRemoved, 8371)                                                         \
  X(kRemoveUserNotAllRemoved, 8372)                                                      \
  X(kNoNetworks, 8502) /* ~msg_optionscommunication_nonetworks~ */                       \
  X(kPressNext, 8550)  /* the progress pages */                                          \
  X(kTransferCaption, 8600)                                                              \
  X(kTransferTitleOptions, 8601)                                                         \
  X(kProgress, 8602) /* progress column and page title */                                \
  X(kTransferTitleReaders, 8603)                                                         \
  X(kTransferTitleSource, 8604)                                                          \
  X(kTransferSubTitleOptions, 8605)                                                      \
  X(kTransferSubTitleProgress, 8606)                                                     \
  X(kTransferSubTitleReaders, 8607)                                                      \
  X(kTransferSubTitleSource, 8608)                                                       \
  X(kTransferPressNext, 8609)                                                            \
  X(kTransferSelectReader, 8610)                                                         \
  X(kTransferCollectingParameters, 8611)                                                 \
  X(kTransferCollectingUsers, 8612)                                                      \
  X(kTransferCopyingParameters, 8613)                                                    \
  X(kTransferCopyingUsers, 8614)                                                         \
  X(kTransferClearingUsers, 8615)                                                        \
  X(kTransferNotLoggedOn, 8616)                                                          \
  X(kTransferIncompatibleFileSystem, 8617)                                               \
  X(kTransferIncompatibleConfiguration, 8618)                                            \
  X(kTransferFailedOne, 8620)                                                            \
  X(kTransferTransferred, 8622)                                                          \
  X(kTransferNotAllChanged, 8623)                                                        \
  X(kTransferInvalidFile, 8626)                                                          \
  X(kTransferReady, 8627)                                                                \
  X(kTransferAddingHolidays, 8628)                                                       \
  X(kTransferRemovingHolidays, 8629)                                                     \
  X(kTransferSourceNotReady, 8630)                                                       \
  X(kTransferFailedAtStep, 8631) /* (%s step, %s cause) */                               \
  X(kTransferFailed, 8632)       /* (%s cause) */                                        \
  X(kTransferIncomplete, 8633)                                                           \
  X(kUploadCaption, 8700)                                                                \
  X(kUploadTitleFiles, 8701)                                                             \
  X(kUploadTitleForm, 8702)                                                              \
  X(kUploadTitleProgress, 8703)                                                          \
  X(kUploadTitleReaders, 8704)                                                           \
  X(kUploadSubTitleFiles, 8705)                                                          \
  X(kUploadSubTitleForm, 8706)                                                           \
  X(kUploadSubTitleProgress, 8707)                                                       \
  X(kUploadSubTitleReaders, 8708)                                                        \
  X(kUploadColumnComment, 8709)                                                          \
  X(kUploadAllUploaded, 8710) /* (%u seconds) */                                         \
  X(kUploadNoBootLoader, 8711)                                                           \
  X(kUploadFileNotFound, 8712)                                                           \
  X(kUploadOsFileNotFound, 8713)                                                         \
  X(kUploadCancelled, 8714)                                                              \
  X(kUploadEraseQapFailed, 8715)                                                         \
  X(kUploadEraseOsFailed, 8716)                                                          \
  X(kUploadErasingQAP, 8717)                                                             \
  X(kUploadErasingOS, 8718)                                                              \
  X(kUploadNotAllUploaded, 8719)                                                         \
  X(kUploadReadersNotUploaded, 8720) /* (%d readers, %08lX last error) */                \
  X(kUploadOsCancelled, 8721)                                                            \
  X(kUploadPressNext, 8722)                                                              \
  X(kUploadNoRestart, 8723)                                                              \
  X(kUploadResetting, 8724)                                                              \
  X(kUploadUnknownError, 8726)                                                           \
  X(kUploadWriteQapFailed, 8727)                                                         \
  X(kUploadUploaded, 8728)                                                               \
  X(kUploadWritingQAP, 8729) /* (%d percent) */                                          \
  X(kUploadWritingOS, 8730)  /* (%d percent) */                                          \
  X(kUploadWriteOsFailed, 8731)                                                          \
  X(kUploadWaiting, 8732)                                                                \
  X(kUploadReady, 8733)                                                                  \
  X(kUploadAlreadyOk, 8734)                                                              \
  X(kUploadAllCorrect, 8735)                                                             \
  X(kUploadNotFirmware, 8736) /* (%s file, %s reason) */                                 \
  X(kUploadNoneChosen, 8737)                                                             \
  X(kUploadFailedGoOn, 8738) /* the page stays after a failed upload */                  \
  X(kNetworkSettingsTitle, 8800)                                                         \
  X(kNetworkSettingsTitleNetwork, 8801)                                                  \
  X(kNetworkSettingsTitleProgress, 8802)                                                 \
  X(kNetworkSettingsTitleProperties, 8803)                                               \
  X(kNetworkSettingsSubTitleNetwork, 8804)                                               \
  X(kNetworkSettingsSubTitleProgress, 8805)                                              \
  X(kNetworkSettingsSubTitleProperties, 8806)                                            \
  X(kNetworkSettingsPressNext, 8808)                                                     \
  X(kNetworkSettingsColumnAddress, 8809)                                                 \
  X(kNetworkSettingsColumnBps, 8810)                                                     \
  X(kNetworkSettingsColumnComment, 8811)                                                 \
  X(kNetworkSettingsColumnNetwork, 8812)                                                 \
  X(kNetworkSettingsColumnPort, 8813)                                                    \
  X(kNetworkSettingsColumnReader, 8814)                                                  \
  X(kNetworkSettingsApplying, 8815)                                                      \
  X(kNetworkSettingsError, 8816)                                                         \
  X(kNetworkSettingsNoNetworks, 8817)                                                    \
  X(kNetworkSettingsNotAllChanged, 8818)                                                 \
  X(kNetworkSettingsNotFound, 8819)                                                      \
  X(kNetworkSettingsNotLoggedOn, 8820) /* (%s reader) */                                 \
  X(kNetworkSettingsSomeNotLoggedOn, 8821)                                               \
  X(kNetworkSettingsSuccess, 8822)                                                       \
  X(kNetworkSettingsUnknown, 8823)                                                       \
  X(kNetworkSettingsUpdated, 8824)                                                       \
  X(kNetworkSettingsTitleScanning, 8825)                                                 \
  X(kNetworkSettingsSubTitleScanning, 8826)                                              \
  X(kReaderLogonInstallerCode, 8900)                                                     \
  X(kReaderLogonUsage, 8901) /* (%s reader) */                                           \
  X(kReaderLogonUserCode, 8902)                                                          \
  X(kReaderLogonIncorrect, 8903)        /* (%s reader) */                                \
  X(kReaderLogonIncorrectLastTry, 8904) /* (%s reader) */                                \
  X(kReaderLogonIncorrectStop, 8905)    /* (%s reader) */                                \
  X(kReaderLogonNoAnswer, 13126)        /* (%s reader) */                                \
  X(kReaderLogonNotAllTook, 13127)      /* (%s lines of readers by cause) */             \
  X(kReaderLogonFailed, 13131)          /* (%s reader) */                                \
  X(kReaderLogonBusy, 13132)            /* (%s reader) */                                \
  X(kAllReadersChoice, 9000)            /* the reader dialogs' choice of every reader */ \
  X(kResetAllSuccessful, 9001)                                                           \
  X(kResetOneSuccessful, 9002)                                                           \
  X(kResetting, 9003)                                                                    \
  X(kResetSomeFailed, 9004)                                                              \
  X(kClockNotForAll, 9101)                                                               \
  X(kClockNotLoggedOn, 9102)                                                             \
  X(kClockSetForAll, 9103)                                                               \
  X(kClockSetForOne, 9104)                                                               \
  X(kAddressUsage, 9200) /* (%s reader) */                                               \
  X(kAddressError, 9201)                                                                 \
  X(kAddressInUse, 9202)                                                                 \
  X(kAddressNotSet, 9203)                                                                \
  X(kAddressReady, 9204) /* (%s reader, %d address) */                                   \
  X(kAddressWrong, 9205)                                                                 \
  X(kReaderNameUsage, 9206)      /* (%s reader) */                                       \
  X(kSwitchAllSwitched, 9300)    /* (%s level) */                                        \
  X(kSwitchOneSwitched, 9301)    /* (%s level) */                                        \
  X(kSwitchNotAllSwitched, 9302) /* (%s level) */                                        \
  X(kReaderModeAdvanced, 9400)                                                           \
  X(kReaderModeBasic, 9401)                                                              \
  X(kReaderModeStandAlone, 9402)                                                         \
  X(kFileSystemColumnEvents, 9600)                                                       \
  X(kFileSystemColumnNames, 9601)                                                        \
  X(kFileSystemColumnNumber, 9602)                                                       \
  X(kFileSystemColumnPinCodes, 9603)                                                     \
  X(kFileSystemColumnUsers, 9604)                                                        \
  X(kFileSystemConfirm, 9605)                                                            \
  X(kFileSystemError, 9606)                                                              \
  X(kFileSystemFinished, 9607)                                                           \
  X(kFileSystemChangeResetting, 9608)                                                    \
  X(kFileSystemColumnValidPeriods, 9609)                                                 \
  X(kFileSystemColumnUserGroups, 9610)                                                   \
  X(kFileSystemConfirmAll, 9611)                                                         \
  X(kFileSystemCorrect, 9612)                                                            \
  X(kFileSystemReadyToChange, 9613)                                                      \
  X(kFileSystemBackupsKept, 9614)                                                        \
  X(kHolidayColumnDescription, 9650)                                                     \
  X(kHolidayColumnStart, 9651)                                                           \
  X(kHolidayColumnEnd, 9652)                                                             \
  X(kHolidayCannotRetrieve, 9653)                                                        \
  X(kHolidayErrorSaving, 9654) /* (%s reader) */                                         \
  X(kHolidayNotSaved, 9655)                                                              \
  X(kHolidayErrorSavingSome, 9656)                                                       \
  X(kHolidayStartAfterEnd, 9657)                                                         \
  X(kHolidayNotInitialized, 9658)                                                        \
  X(kHolidayRemoveQuestion, 9659)                                                        \
  X(kClearCaptionUsers, 9900)                                                            \
  X(kClearCaptionEvents, 9901)                                                           \
  X(kClearPromptUsers, 9902)                                                             \
  X(kClearPromptEvents, 9903)                                                            \
  X(kClearCaptionExpired, 9904)                                                          \
  X(kClearOneSuccessful, 9905)                                                           \
  X(kClearAllSuccessful, 9906)                                                           \
  X(kClearSomeFailed, 9907)                                                              \
  X(kClearNotAll, 13128)             /* (%s lines of readers by cause) */                \
  X(kClearKeptInstallerCards, 13137) /* (%s readers) */                                  \
  X(kClearBusy, 9908)                                                                    \
  X(kClearPromptExpired, 9909)                                                           \
  X(kConfigTitleAccount, 10000)                                                          \
  X(kConfigSubTitleAccount, 10001)                                                       \
  X(kConfigTitleFileSystem, 10002)                                                       \
  X(kConfigSubTitleFileSystem, 10003)                                                    \
  X(kConfigFileSystemPressNext, 10004)                                                   \
  X(kConfigFileSystemAllCorrect, 10005)                                                  \
  X(kConfigFileSystemFailed, 10006)                                                      \
  X(kConfigFileSystemChanged, 10007)                                                     \
  X(kConfigFileSystemChanging, 10008)                                                    \
  X(kConfigTitleNetworks, 10009)                                                         \
  X(kConfigSubTitleNetworks, 10010)                                                      \
  X(kConfigFinishTimeSchemes, 10011)                                                     \
  X(kConfigFinishNoTimeSchemes, 10012)                                                   \
  X(kConfigTitleReaders, 10013)                                                          \
  X(kConfigSubTitleReaders, 10014)                                                       \
  X(kScanChangingFailed, 10015)                                                          \
  X(kScanScanning, 10016)                                                                \
  X(kScanColumnReaders, 10017)                                                           \
  X(kScanFailed, 10018)                                                                  \
  X(kScanRate, 10019)         /* (%ld baud) */                                           \
  X(kScanChangingRate, 10020) /* (%ld baud) */                                           \
  X(kScanCollecting, 10021)                                                              \
  X(kScanError, 10022)                                                                   \
  X(kScanSwitchRefused, 13460)  /* (%ld address, %ld baud) */                            \
  X(kScanSwitchNoAnswer, 13461) /* (%ld address, %ld baud) */                            \
  X(kScanComplete, 10024)                                                                \
  X(kScanReaderInError, 10025) /* (%s reader, %ld address) */                            \
  X(kConfigTitleSelectFileSystem, 10026)                                                 \
  X(kConfigSubTitleSelectFileSystem, 10027)                                              \
  X(kConfigColumnCurrentFileSystem, 10028)                                               \
  X(kUpdating, 10029)                                                                    \
  X(kConfigFileSystemHeaderTimeSchemes, 10030)                                           \
  X(kConfigFileSystemHeaderNoTimeSchemes, 10031)                                         \
  X(kConfigTitleFirmware, 10032)                                                         \
  X(kConfigSubTitleFirmware, 10033)                                                      \
  X(kConfigFirmwareVersion, 10034)                                                       \
  X(kConfigFirmwareHeaderTimeSchemes, 10035)                                             \
  X(kConfigFirmwareHeaderNoTimeSchemes, 10036)                                           \
  X(kConfigTitleTimeSchemes, 10037)                                                      \
  X(kConfigSubTitleTimeSchemes, 10038)                                                   \
  X(kConfigTitleUpdate, 10039)                                                           \
  X(kConfigSubTitleUpdate, 10040)                                                        \
  X(kConfigUpdatePressNext, 10041)                                                       \
  X(kConfigReadyToCheck, 10042)                                                          \
  X(kConfigUpdateCollecting, 10044)                                                      \
  X(kConfigUpdateWriting, 10045)                                                         \
  X(kConfigUpdateWrittenOne, 10046)                                                      \
  X(kConfigUpdateWrittenAll, 10047)                                                      \
  X(kConfigFirstTime, 10048)                                                             \
  X(kConfigNormal, 10049)                                                                \
  X(kMenuDeselectAll, 10051)                                                             \
  X(kConfigCaption, 10052)                                                               \
  X(kConfigNotCorrectFile, 10054)                                                        \
  X(kEditUserCompleting, 13050) /* the last page of the edit-user wizard */              \
  X(kLookingForHolders, 13051)                                                           \
  X(kBadCardNumber, 13100)                                                               \
  X(kBadFacilityCode, 13101)                                                             \
  X(kBadCardType, 13102)                                                                 \
  X(kNumberOfUsersOne, 13104) /* "1 user" */                                             \
  X(kConfigUpdateNotWrittenOne, 13250)                                                   \
  X(kConfigUpdateNotWrittenAll, 13251)                                                   \
  X(kHolidayStartTaken, 13252)                                                           \
  X(kHolidayNotPrepared, 13253)                                                          \
  X(kTransferPinCodesStayShut, 13401)                                                    \
  X(kReadingReaders, 13890)

namespace quarn::wizards::text {

// Turns the list above into named constants in this namespace, so a new text needs only a new X
// row there. Each row except the last must end in a backslash, and notes inside the list must be
// block comments, because a line comment would swallow every row joined after it. A name must not
// repeat within the list or match one of the using-declarations below, since both would then
// declare it in the same namespace. Ids need not ascend: 13124 stands between 8308 and 8309.
// kFirstDay is the base of a run, so with Sunday at 2938, Wednesday is 2938 + 3 = 2941.
QUARN_TEXT_ID_CONSTANTS(QUARN_WIZARD_TEXT_IDS, kWizardTextIds)

using quarn::api::text::kCardTypeBase;
using quarn::api::text::kColumnCardNumber;
using quarn::api::text::kColumnCardType;
using quarn::api::text::kColumnFacilityCode;
using quarn::api::text::kColumnName;
using quarn::api::text::kColumnReader;
using quarn::api::text::kColumnTimeScheme;
using quarn::api::text::kParameterTextBase;
using quarn::api::text::kReaderLevelInstaller;
using quarn::api::text::kReaderLevelUser;
using quarn::api::text::kUserLevelBase;
using quarn::shell::text::kAccountNotSaved;
using quarn::shell::text::kEnterAccountName;
using quarn::shell::text::kExportFilesFilter;
using quarn::shell::text::kFirstAccountNote;
using quarn::shell::text::kMenuSelectAll;
using quarn::shell::text::kNetwork;
using quarn::shell::text::kNo;
using quarn::shell::text::kPasswordsDiffer;
using quarn::shell::text::kPasswordTooShort;
using quarn::shell::text::kSelectAccountLevel;
using quarn::shell::text::kStoringAccount;
using quarn::shell::text::kUnknown;
using quarn::shell::text::kUserLevel;
using quarn::shell::text::kYes;

}  // namespace quarn::wizards::text
