// CPageEvents: the events pane. It reads the event log of the current reader, or of every
// logged-on reader, through the API (a search of the chosen date range or a collection of
// all events), shows the progress in the status bar and fills a grouped, sortable list:
// date, reader, card holder and description, with an icon by the event's class. From the
// list the user saves, copies and prints the events, clears a reader's log and opens the
// add-user wizard on an event's card holder.
#pragma once

#include "AllReadersRead.h"
#include "EventsModel.h"

#include "PaneBase.h"
#include "ProcessEventBase.h"
#include "ReaderLogon.h"

#include "QuarnAPI.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <memory>
#include <vector>

namespace quarn::shell {
class AppContext;
class CPaneTable;
class CBackgroundCall;
}  // namespace quarn::shell

class CPageEvents;

// The list window of the pane: paints the empty-list text over an empty list, and hands
// Delete, the context menu and double-clicks to the pane.
class CEventsListView : public QTreeView {
  Q_OBJECT
public:
  CEventsListView(CPageEvents& pane, QWidget* parent);

protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
  CPageEvents& m_pane;
};

class CPageEvents : public QObject, public quarn::shell::CProcessEventBase, public quarn::shell::CPaneBase {
  Q_OBJECT
public:
  // Event classes of the folders.
  enum { kSecurityEvents = 0, kConfigurationEvents = 1, kAllEvents = 255 };
  // Settings and menu ids.
  static constexpr int kSortNone = 0xFFFF;
  static constexpr int kMenuAddUser = 207;
  static constexpr int kMenuEditUser = 208;

  CPageEvents(quarn::shell::AppContext& context, bool allReaders, int eventClass = kAllEvents);
  ~CPageEvents() override;

  void SetEventClass(int eventClass) { m_eventClass = eventClass; }
  int EventClass() const { return m_eventClass; }
  bool AllReaders() const { return m_allReaders; }

  bool Create(QWidget* parent, int style) override;
  bool Activate() override;
  bool Deactivate(int flag) override;
  bool QueryCommand(int command, int menuId, qintptr extra) override;
  bool DoCommand(int command, const QVariant& argument, qintptr extra) override;

  HRESULT OnProcessStarted(EProcessType type, IDispatch* source) override;
  HRESULT OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result) override;
  HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info) override;

  // Reads the events again; storedLogon allows logging readers on with their stored codes.
  // False when the list is disabled or the one-reader pane has no database.
  bool ReadEvents(bool storedLogon);
  // Fills the list from a collection of events (filtered by the class shown) and sorts
  // and groups it.
  void FillFromCollection(ICollection* events);
  void SortAndGroup();
  // Clicking a column header: another column sorts ascending, the same one reverses.
  void OnHeaderClicked(int column);
  // print(preview, prompt) of the pane.
  bool Print(bool preview, bool prompt);
  // Opens the add-user wizard on the card holder of a record's event.
  void OpenUserWizard(int record);

  // The text painted over the empty list; empty while the list shows rows.
  QString EmptyListText() const;
  // A read runs: its readers are being asked on a worker, or its databases are read.
  bool ReadPending() const { return m_pending > 0 || IsSurveying(); }
  // While a worker asks the readers what a read needs of them (their names, whether they are
  // logged on, their event databases and counts).
  bool IsSurveying() const;
  // While the reader's log is cleared on a worker: every command waits.
  bool IsClearing() const;
  int SortColumn() const { return m_sortColumn; }
  bool SortAscending() const { return m_ascending; }
  bool Grouping() const { return m_grouping; }
  // The start and end of the read's range (start 0 when every event is read).
  std::pair<DATE, DATE> ReadRange() const;
  // The local time reads count from; tests and benchmarks put a fixed one in.
  void SetClock(std::function<DATE()> now) { m_now = std::move(now); }

  CEventsModel& Model() { return m_model; }
  CEventsListView* View() const { return m_view; }
  void ShowContextMenu(const QPoint& globalPos);
  // The records selected in the view, first to last.
  std::vector<int> SelectedRecords() const;

private:
  using Facts = quarn::panes::CAllReadersRead::Facts;
  // Advises the databases of the logged-on readers and reads: the activation of the
  // all-readers pane once its readers are known and logged on.
  void AdviseAndRead(std::vector<Facts>& facts);
  // ReadEvents up to the point where the readers are asked; false when the list is disabled.
  bool BeginRead();
  // Reads the databases of the logged-on readers and names the others as not read.
  void ReadLoggedOn(std::vector<Facts>& facts, bool storedLogon, DATE start, DATE end);
  // Starts the search or collection of one database; S_OK when it started.
  HRESULT StartReading(IEventDatabase* database, DATE start, DATE end);
  void FinishReading(HRESULT result);
  // A read of the pass started or ended: the read finishes when none is left.
  void ReadsChanged();
  CComPtr<ICollection> CollectShownEvents(bool sorted);
  CComPtr<ICollection> NewCollection() const;
  bool KeepsClass(EEventClass eventClass) const;
  void LoadSettings();
  void SaveSettings();
  void ApplyColumnWidths();
  void FitDateColumn();
  void UpdateTaskPane();
  void ClearEventLog();
  // What the clear ends with, on the GUI thread: the pane read again, a failure said.
  void Cleared(HRESULT result);
  bool SaveAs();
  bool Copy();
  void StartAutoRead();
  void SetStatus(int pane, const QString& text);
  ReaderLogonContext LogonContext() const;
  void SetWaitCursor(bool wait);
  int CollectOption() const;
  QString FormatDate(DATE date) const;

  quarn::shell::AppContext& m_context;
  const bool m_allReaders;
  int m_eventClass;
  CComPtr<IEventDatabase> m_database;  // one-reader mode
  std::vector<CComPtr<IEventDatabase>> m_advised;
  long m_found = 0;
  long m_progress = 0;
  long m_pending = 0;
  long m_expected = 0;
  bool m_expectedKnown = false;  // the one reader told its count for this read
  bool m_reading = false;
  int m_readSerial = 0;  // counts the reads begun and the pane's leavings: a read knows whether it still owns the pane
  QString m_emptyMessage;
  bool m_grouping = true;
  int m_sortColumn = 0;
  bool m_ascending = false;
  bool m_listReady = true;
  std::function<DATE()> m_now;
  QPointer<CEventsListView> m_view;
  CEventsModel m_model;
  QTimer m_autoRead;
  // The readers asked on a worker; in the all-readers mode also their reads.
  quarn::panes::CAllReadersRead m_read{quarn::panes::CAllReadersRead::Database::Events, true};
  std::unique_ptr<quarn::shell::CBackgroundCall> m_clearCall;  // the log's clear
};

// Plugs the events panes into the reader view's pane table: one maker for both modes and
// the folder setter that passes the event class.
void PlugEventsPane(quarn::shell::CPaneTable& table, quarn::shell::AppContext& context);
