// AppContext: the program's state of one run in one object (in place of program-wide
// globals), so that tests build their own. The program's automation objects answer from
// the context made current; everything here belongs to the GUI thread.
#pragma once

#include "OEMInfo.h"
#include "OptionsInfo.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class CLogonAccount;
class CReaderInfo;
class CNetworkInfo;

namespace quarn::shell {

class IMessageBoxService;
class IDialogLauncher;
class IFrameServices;
class IFileDialogService;
class ILocaleService;

class AppContext {
public:
  AppContext();
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  // The context the automation objects answer from (null when none); a context that is
  // destroyed while current stops being current.
  static AppContext* Current();
  void MakeCurrent();

  int runMode = 0;
  std::unique_ptr<COEMInfo> oem;                  // null in a process that only serves COM
  std::unique_ptr<COptionsInfo> options;          // null in a process that only serves COM
  std::shared_ptr<CLogonAccount> currentAccount;  // a copy of the account logged on
  CReaderInfo* currentReader = nullptr;           // not owned; set by the reader view
  CNetworkInfo* currentNetwork = nullptr;         // not owned
  CComPtr<::IApplication> api;                    // the API's Application
  CComPtr<IDispatch> hostApplication;             // the program's own Application
  QPointer<QWidget> mainFrame;                    // the main window of an interactive run
  bool useTimeSchemes = false;                    // card holders by user group (set when the configuration wizard ends)
  // The number of readers as a worker last counted it (counting waits behind the networks'
  // locks, which a transaction holds through a silent reader's time-outs); -1 until counted.
  LONG knownReaderCount = -1;

  // The account logged on: its name (empty without one) and its logon level (0 without
  // one, 1 user, 2 installer).
  std::u16string AccountName() const;
  int AccountLevel() const;

  // The services the program's code calls; tests put their fakes here.
  IMessageBoxService* messageBox = nullptr;
  IDialogLauncher* launcher = nullptr;
  IFrameServices* frame = nullptr;           // the main window's services; null without one
  IFileDialogService* fileDialog = nullptr;  // the file dialogs; null: none can be shown
  ILocaleService* locale = nullptr;          // the user's date formats; null: the system locale's

  // Runs a command of the main window (a menu or page command) and returns its result;
  // the command dispatcher plugs in here. Without it no command runs.
  std::function<LONG(LONG command, LONG parameter)> commandDispatcher;
};

}  // namespace quarn::shell
