// What the reader operation dialogs (reset, boot loader, level, address, clock, clear
// database) share: a timer on the injectable clock, the logon context of the program, the
// walk over the API's readers, and the dialogs' common look.
#pragma once

#include "gui/shell/base/ReaderLogon.h"

#include "QuarnAPI.h"

#include "platform/base/Types.h"
#include "platform/com/Com.h"

#include <QDateTime>
#include <QObject>
#include <QStyle>
#include <QTimer>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class CBusyBar;
class CReaderInfo;
class QBoxLayout;
class QDialog;
class QLabel;
class QPushButton;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
}  // namespace quarn::shell

// A single-shot timer whose due time is measured on the injectable clock, so that tests run
// a dialog's pauses in virtual time. It looks at the clock every few milliseconds of real
// time and never blocks the GUI thread. A dialog makes it its child, so that a test that moved
// the clock finds it and waits for its next look (Looks) before it judges that the time is not
// up yet.
class CReaderOpTimer : public QObject {
  Q_OBJECT
public:
  static constexpr int kPollMs = 10;

  explicit CReaderOpTimer(QObject* parent = nullptr);
  // Runs done once, milliseconds after now; a running timer starts over.
  void Start(DWORD milliseconds, std::function<void()> done);
  void Stop();
  bool IsActive() const { return m_poll.isActive(); }
  // How often it has looked at the clock.
  unsigned Looks() const { return m_looks; }

private:
  void Check();

  QTimer m_poll;
  ULONGLONG m_due = 0;
  unsigned m_looks = 0;
  std::function<void()> m_done;
};

// The logon the program makes on readers for a dialog: the account's level, the clock option
// and the launcher of the reader logon dialog (over owner).
ReaderLogonContext ReaderLogonFor(const quarn::shell::AppContext& context, QWidget* owner);

// After a reader operation the current reader is logged on again on the call's worker (its
// logon dialog may follow over dialog); close is disabled, with a busy cursor, until that is
// over, and then runs afterwards.
void LogOnAgainAfterRun(quarn::shell::CBackgroundCall& call, const quarn::shell::AppContext& context, QWidget* dialog,
                        QWidget* close, std::function<void()> then);

// A write to readers, one after the other, each logged on first as EnsureReaderLoggedOn does
// (its logon dialog may follow, over the logon's owner): the reader commands (a reader's
// identity, its logon, the write) run on the call's worker, the records and the logon dialog
// stay on the call's receiver's thread. A reader without a record of the program gets a
// record of its own for its turn. A reader that is not logged on is not written.
class CReaderWriteRun {
public:
  enum class Outcome { NotLoggedOn, Written, NotWritten };
  struct Target {
    CComPtr<IProximityReader> reader;
    CReaderInfo* record = nullptr;  // the program's record; null: one of its own
  };
  // Runs on the worker: true when the reader took the write.
  using Write = std::function<bool(IProximityReader*)>;

  explicit CReaderWriteRun(quarn::shell::CBackgroundCall& call);
  ~CReaderWriteRun();
  CReaderWriteRun(const CReaderWriteRun&) = delete;
  CReaderWriteRun& operator=(const CReaderWriteRun&) = delete;

  using Each = std::function<void(IProximityReader* reader, Outcome outcome)>;

  // Starts the run: each gets every reader's outcome in turn, then finished runs (at once
  // when there is no reader). False (nothing started) while a run or the call goes on.
  bool Start(std::vector<Target> targets, const ReaderLogonContext& logon, Write write, Each each,
             std::function<void()> finished);
  // Start with the readers of the API's Readers (without records), collected on the worker
  // (that may scan the networks).
  bool StartOnApiReaders(IApplication* api, const ReaderLogonContext& logon, Write write, Each each,
                         std::function<void()> finished);
  bool IsRunning() const { return m_running; }
  // The readers of the last run.
  int Readers() const { return static_cast<int>(m_targets.size()); }

private:
  bool Begin(const ReaderLogonContext& logon, Write write, Each each, std::function<void()> finished);
  void Next();
  void LogOn(CReaderInfo* record);
  void Done(Outcome outcome);

  quarn::shell::CBackgroundCall& m_call;
  std::vector<Target> m_targets;
  size_t m_next = 0;
  ReaderLogonContext m_logon;
  Write m_write;
  Each m_each;
  std::function<void()> m_finished;
  std::unique_ptr<CReaderInfo> m_own;  // the record of the reader in turn, when it has none
  bool m_running = false;
};

// The readers of the API's Readers as targets of a run, without records.
std::vector<CReaderWriteRun::Target> ApiReaderTargets(IApplication* api);

// Calls visit for each reader of the API's Readers, in collection order; nothing without the
// API or when Readers fails.
void ForEachApiReader(IApplication* api, const std::function<void(IProximityReader*)>& visit);

// The name of the record's reader, empty without a record.
QString ReaderNameOf(const CReaderInfo* record);

// The look the dialogs share: the dialog's 48 x 48 icon (icon iconId of the language module,
// the style's fallback without it; a label named "icon") left of its content, and below it a
// button box with OK ("okButton", the default) and Cancel ("cancelButton"), their texts
// those of controls 1 and 2 of the dialog's resource dialogId.
// Returns the content's layout.
struct ReaderOpFrame {
  QBoxLayout* content = nullptr;
  QPushButton* ok = nullptr;
  QPushButton* cancel = nullptr;
};
ReaderOpFrame LayOutReaderOpDialog(QDialog* dialog, UINT dialogId, UINT iconId, QStyle::StandardPixmap fallback);

// Adds to the frame's content a word-wrapped text (object name `name`), the dialog's usage,
// prompt or result.
QLabel* AddReaderOpText(const ReaderOpFrame& frame, QDialog* dialog, const char* name, const QString& text = {});
// Adds the bold label ("readerName") that names the readers concerned.
QLabel* AddReaderNameLabel(const ReaderOpFrame& frame, QDialog* dialog);

// The end display's button: Cancel becomes "Close" and is enabled.
void ShowCloseButton(QPushButton* cancel);

// The reader's clock (any thread); null when it cannot be read.
QDateTime ReadReaderClock(IProximityReader* reader);
// A reader's clock as the user's locale writes a date and time (the date alone at
// midnight); text 7011 for a null one.
QString ReaderClockText(const QDateTime& time);

// A date and time as the user's locale writes it (the date alone at midnight); empty for a
// null one.
QString LocalDateTimeText(const QDateTime& time);

// The COM identity of an object (its IUnknown), null for null: the key under which the
// dialogs keep the objects of a run, whatever interface an event names them by.
CComPtr<IUnknown> ComIdentity(IUnknown* object);

// The 32-bit number a process event's information holds; 0 when it holds none.
LONG IntegerOf(const VARIANT& value);

// A busy bar for a dialog's run: still and hidden, its place kept in the layout.
CBusyBar* NewReaderOpBusyBar(QWidget* parent);

// While a dialog's worker runs: the controls disabled and the busy cursor over the dialog;
// the reverse once it ended.
void SetDialogBusy(QWidget* dialog, std::initializer_list<QWidget*> controls, bool busy);

// Hides the widgets (the controls an end display leaves out).
void HideAll(std::initializer_list<QWidget*> widgets);
