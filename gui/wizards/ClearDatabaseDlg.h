// The clear-database dialog: empties the user database, removes the expired users, or
// empties the event log, of the current reader or of every reader, and shows the outcome.
// The readers' databases are looked up on a worker (collecting every reader may scan the
// networks, a database may need a reader's configuration), the clears run asynchronously in
// the API; the dialog follows them through their process events. Its result: 1 when it
// closed itself after a fully successful run, 2 when the user closed it.
//
// A reader is cleared only on a session that serves the account's level (IsLoggedOnAtLevel:
// a user-level account never clears on a session an installer left); the others are named
// as not logged on, and the dialog logs nobody on (the frame admits the current reader
// first). At user level the cards only an installer may remove (the keypad and installer
// programmers) stay: a reader holding one that the clear would take has its other cards
// removed one by one on the worker, and the outcome names it.
//
// Each reader's end is counted once, whatever the order in which its finish event and the
// result of its start arrive, and the run ends only after every clear has been started: the
// dialog always reaches its end with a usable button. A run without any reader, or whose
// readers all failed, reports failure.
#pragma once

#include "ReaderOpSupport.h"

#include "gui/shell/base/ReaderFailures.h"
#include "gui/shell/automation/ProcessEventBase.h"

#include "platform/base/Types.h"
#include "platform/com/Com.h"

#include <QDialog>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CBusyBar;
class QCheckBox;
class QLabel;
class QPushButton;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
}  // namespace quarn::shell

class CDlgClearDatabase : public QDialog, public quarn::shell::CProcessEventBase {
  Q_OBJECT
public:
  static constexpr UINT kDialogId = 450;
  static constexpr DWORD kCloseDelayMs = 2000;
  enum Result { ClosedItself = 1, ClosedByUser = 2 };

  // users: the user database (else the event log); closeByItself: end 2 s after a fully
  // successful run; expiredOnly (users only): remove the expired users instead of all.
  CDlgClearDatabase(quarn::shell::AppContext& context, bool users, bool closeByItself, bool expiredOnly,
                    QWidget* parent = nullptr);
  ~CDlgClearDatabase() override;

  int ReadersTried() const { return m_tried; }
  int ReadersFailed() const { return m_failed; }
  int ReadersRunning() const { return m_running; }
  // While the readers' databases are looked up on the worker.
  bool IsCollecting() const;

  // Escape and the window's close button act as the Cancel button, and only while it can
  // be pressed: a running operation is not left behind.
  void reject() override;

protected:
  HRESULT OnProcessStarted(EProcessType type, IDispatch* source) override;
  HRESULT OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result) override;
  HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info) override;

private:
  enum class State { Running, Succeeded, Failed };
  struct Entry {
    CComPtr<IUnknown> database;
    std::u16string name;  // of its reader
    State state = State::Running;
  };
  // A reader's database to clear (the mode's one; none when the reader keeps none or it
  // could not be asked: looked up says why).
  struct Target {
    CComPtr<IUserDatabase> users;
    CComPtr<IEventDatabase> events;
    std::u16string name;    // of its reader
    bool loggedOn = false;  // its session serves the account's level
    HRESULT lookedUp = S_OK;
    // Cleared card by card on the worker (installer cards kept): the result, and whether
    // a card the clear would have taken was kept.
    std::optional<HRESULT> clearedHere;
    bool keptCards = false;
  };
  // The targets of the readers (any thread): each reader's session judged at the level, its
  // database looked up, and at user level its installer cards kept.
  static std::vector<Target> LookUp(const std::vector<CComPtr<IProximityReader>>& readers, bool users, bool expiredOnly,
                                    LONG level);
  void ShowReaderLabel();
  void OnStart();
  void StartAll(const std::vector<Target>& targets);
  void StartOne(const Target& target);
  // The end of a reader's clear: a failure names the reader under its cause.
  void Finish(Entry& entry, HRESULT result);
  void EndIfDone();

  quarn::shell::AppContext& m_context;
  bool m_users;
  bool m_closeByItself;
  bool m_expiredOnly;
  QLabel* m_prompt = nullptr;
  QLabel* m_reader = nullptr;
  QCheckBox* m_all = nullptr;
  CBusyBar* m_bar = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
  std::map<IUnknown*, Entry> m_run;  // by the database's identity
  int m_tried = 0;
  int m_running = 0;
  int m_failed = 0;
  CReaderFailures m_failures;          // the readers not cleared, by cause
  std::vector<std::u16string> m_kept;  // the readers that kept cards only an installer may remove
  bool m_starting = false;
  bool m_ended = false;
  CReaderOpTimer m_closeTimer{this};
  std::unique_ptr<quarn::shell::CBackgroundCall> m_call;  // the look-up of the databases
};
