// The launcher of the program's wizards and dialogs, a service that later layers plug
// their dialogs into and tests replace with a script.
#pragma once

#include <QString>

#include <cstdint>

class QWidget;
struct IUnknown;
class CReaderInfo;
class CUserInfo;

namespace quarn::shell {

enum class DialogId {
  ReaderLogon,          // reader: the record whose reader is logged on
  ConfigurationWizard,  // flags[0..2]: show simple wizard, run unattended, confirm on cancel
  NetworkSettingsWizard,
  TransferSettingsWizard,  // flags[0]: flags; text: source file name
  AddUserWizard,           // user: the holder to edit or null to add; flags[0]: edit mode
  RemoveUserWizard,        // user: the records to remove; flags[0]: flags
  UploadFirmwareWizard,
  ResetReader,  // flags[0]: start at once, flags[1]: boot loader
  ReaderHolidays,
  SwitchLevel,
  ReaderTime,
  ChangeReaderName,     // reader: the record, or null for the current reader
  SetAddress,           // reader: the record, or null for the current reader
  ReaderConfiguration,  // object: the API reader, or null for the current reader
  FileSystem,           // flags[0]: layout (255 = the reader's own)
  ClearDatabase,        // flags[0]: user database, flags[1]: close by itself, flags[2]: expired only
  CreateUserDatabase,
  Options,       // flags[0]: start page; text: caption
  Find,          // flags[0]: start page; flags[1]: SearchCriteria* filled on OK
  FindProgress,  // flags[0]: the const SearchCriteria* to search with
  ArchiveProgress,
  ChangePassword,
  AccountList,
  About,
  Count,  // the number of dialog ids: keep it last
};

struct DialogRequest {
  DialogId id = DialogId::About;
  CReaderInfo* reader = nullptr;
  CUserInfo* user = nullptr;  // the card holder a user wizard starts from (not owned)
  IUnknown* object = nullptr;
  std::intptr_t flags[3] = {0, 0, 0};
  QString text;
};

class IDialogLauncher {
public:
  virtual ~IDialogLauncher() = default;
  // Runs the dialog modally over owner (null: the active window) and returns its modal
  // result (1 OK, 2 Cancel, or the dialog's own); -1 when no such dialog is plugged in.
  virtual int Run(QWidget* owner, const DialogRequest& request) = 0;
};

}  // namespace quarn::shell
