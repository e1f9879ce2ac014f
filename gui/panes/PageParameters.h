// CPageParameters: the parameters pane. It reads the numbered parameters of the current
// reader through the API, shows them by category (the machine-wide "Parameters" tree) in a
// property list, and writes changed values back when the operator applies them. It resets
// parameters to their defaults, exports them to a file, imports a file through the
// transfer-settings wizard and prints them. Access codes (password parameters) are changed
// only through the change-access-code dialog and are never shown; a new user or installer
// code is also kept as the reader's stored code. Its writes are runs of their own
// (CParameterApply), bound to the reader whose list the pane showed.
#pragma once

#include "PaneBase.h"
#include "ParameterApply.h"
#include "ProcessEventBase.h"
#include "ReaderInfo.h"
#include "ReaderLogon.h"

#include "QuarnAPI.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class CProperty;
class CPropertyListCtrl;
class QLabel;
class QPushButton;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
class CPaneTable;
class CReaderReread;
}  // namespace quarn::shell

class CPageParameters;

// The pane's window: the property list, the Apply button, the pane's icon and a hint line.
// The icon shows only while the pane is taller than 220 pixels, the hint while it is
// taller than 150.
class CParametersWindow : public QWidget {
  Q_OBJECT
public:
  CParametersWindow(CPageParameters& pane, QWidget* parent);

  CPropertyListCtrl* List() const { return m_list; }
  QPushButton* ApplyButton() const { return m_apply; }
  QLabel* Icon() const { return m_icon; }
  QLabel* Hint() const { return m_hint; }

protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  CPageParameters& m_pane;
  CPropertyListCtrl* m_list = nullptr;
  QPushButton* m_apply = nullptr;
  QLabel* m_icon = nullptr;
  QLabel* m_hint = nullptr;
};

class CPageParameters : public QObject,
                        public quarn::shell::CProcessEventBase,
                        public quarn::shell::CPaneBase,
                        private quarn::panes::IParameterApplyHost {
  Q_OBJECT
public:
  // Task-pane command: reset every parameter to its default.
  static constexpr int kMenuSetDefaults = 205;
  // The numbers the pane reads.
  static constexpr LONG kFirstParameter = 0;
  static constexpr LONG kLastParameter = 60;

  explicit CPageParameters(quarn::shell::AppContext& context);
  ~CPageParameters() override;

  bool Create(QWidget* parent, int style) override;
  bool Activate() override;
  bool Deactivate(int flag) override;
  bool QueryCommand(int command, int menuId, qintptr extra) override;
  bool DoCommand(int command, const QVariant& argument, qintptr extra) override;

  // Stored access codes are being used to log the reader on again (on a worker).
  bool IsLoggingOnAgain() const;
  // Values are being written (on a worker) to the reader the pane shows: by Apply, a changed
  // access code (from its dialog on) or the defaults; the pane's commands and its list are off
  // meanwhile.
  bool IsApplying() const;
  // Runs of writes not yet ended, to whichever reader: a run goes on to its end on its reader
  // when the pane shows another one or is left, and tells its failures then.
  int WritesRunning() const { return static_cast<int>(m_runs.size()); }
  // After settings were taken from a file, the current reader's record is read again (on a
  // worker); no other file is opened meanwhile.
  bool IsRereading() const;

  HRESULT OnProcessStarted(EProcessType type, IDispatch* source) override;
  HRESULT OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result) override;
  HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info) override;

  // Reads the parameters: fills the list from the database's collected parameters, or
  // starts a collection (always with force). With keepRunning nothing happens while a
  // collection runs. False when a collection could not be started.
  bool ReadParameters(bool force, bool keepRunning);
  // Writes every item's value to the reader (the Apply button). The writes wait on the line
  // on a worker; the result shows once they are done, if the pane still shows the reader.
  void Apply();
  // Resets every parameter that has a default to it, after asking. The writes wait on the
  // line on a worker; the list is read again once they are done.
  void SetDefaults();
  bool Export();
  bool Import();
  // print(preview, prompt) of the pane.
  bool Print(bool preview, bool prompt);
  // The print page of the listed parameters (an HTML document).
  QString PrintPage() const;
  void ShowContextMenu(const QPoint& globalPos);

  CParametersWindow* Dialog() const { return m_window; }
  CPropertyListCtrl* List() const;
  bool IsModified() const { return m_modified; }
  bool IsCollecting() const;
  int RequestedCount() const { return m_requested; }
  // The list item of a parameter number, or null.
  CProperty* ItemOf(LONG number) const;

private:
  struct Category {
    std::u16string key;
    QString caption;
    int image = -1;
    std::vector<LONG> numbers;
    int listIndex = -1;  // -1 while not in the list
  };
  struct Entry {
    CProperty* item = nullptr;
    CComPtr<IParameter> parameter;
    LONG number = -1;
  };

  void LoadCategories();
  void FillList();
  void EmptyList();
  // Adds the parameter's item, or updates the value of the item it has already.
  void AddOrUpdate(IParameter* parameter);
  void OnPropertyChanged(CProperty* item);
  using Run = quarn::panes::CParameterApply;
  // Runs the change-access-code dialog for a password parameter's item, then writes the new
  // code as Apply writes (on the worker). Whether the reader takes a new code without the old
  // one is read on the worker first, unless the record knows it.
  void ChangeAccessCode(LONG number);
  void AskAccessCode(const Run::Target& target, LONG number);
  // Stores the written access codes in the current reader record and logs the reader on
  // again with them; the logoff and logon wait on the line on a worker.
  void StoreAccessCodes(const std::vector<std::pair<LONG, LONG>>& codes);
  void LogOnAgain();
  // The reader whose list the pane shows, as a run's target.
  Run::Target RunTarget() const;
  // Whether the pane shows the target's reader now (the current reader, in the pane's list).
  bool Shows(const Run::Target& target) const;
  bool ShowsReaderOf(const Run& run) const override { return Shows(run.GetTarget()); }
  // Starts a run of writes to the target's reader; false when none could be started.
  bool StartRun(Run::Kind kind, Run::Target target, std::vector<Run::Write> writes);
  // Tells each run whether the pane shows its reader; the list, Apply and the cursor follow
  // whether one writes to the reader shown.
  void UpdateRuns();
  // A run ended (its writes are over): what it changed is shown while the pane shows its
  // reader; what belongs to the reader record is done while it is the current reader.
  void ApplyEnded(Run& run) override;
  void FinishApply(Run& run);
  void FinishAccessCode(Run& run);
  void FinishDefaults(Run& run);
  // The reader needs a reset: the reset dialog while it is the current reader, else told.
  // True when the dialog ended with OK.
  bool ResetReader(Run& run);
  void SetModified(bool modified);
  void UpdateTaskPane();
  void SaveViewState();
  void ApplyViewState();
  void SetStatus(int pane, const QString& text);
  IProximityReader* Reader() const;

  quarn::shell::AppContext& m_context;
  CComPtr<IParameterDatabase> m_database;
  int m_requested = 0;
  int m_itemCount = 0;
  QString m_clampNotice;  // the last value put into its range, for the status bar
  bool m_modified = false;
  bool m_hideTimeZones = false;
  bool m_advised = false;
  std::vector<Category> m_categories;
  std::vector<Entry> m_entries;  // in list order
  QList<QPixmap> m_images;
  QPointer<CParametersWindow> m_window;
  std::unique_ptr<quarn::shell::CBackgroundCall> m_logonCall;
  bool m_logonAgain = false;  // codes were stored while a logon ran
  // The running writes, each bound to its reader; a pane that goes lets them write on alone.
  std::vector<std::shared_ptr<Run>> m_runs;
  // From the access-code link until its write starts: the reader is asked whether it needs
  // the old code (on a worker), then the dialog runs.
  std::unique_ptr<quarn::shell::CBackgroundCall> m_codeCall;
  bool m_askingCode = false;
  // The reader whose list the pane shows, from Activate to Deactivate.
  bool m_active = false;
  Run::Target m_shown;
  std::unique_ptr<quarn::shell::CReaderReread> m_reread;
};

// Plugs the parameters pane into the reader view's pane table.
void PlugParametersPane(quarn::shell::CPaneTable& table, quarn::shell::AppContext& context);
