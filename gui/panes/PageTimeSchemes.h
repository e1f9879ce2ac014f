// CPageTimeSchemes: the time-schemes pane. It edits one of the program's 16 time schemes
// (name, up to three access periods a weekday, whether holidays overrule it, whether it is
// the default scheme) and writes it to every reader as the reader's time scheme and user
// group of the same id. Without a scheme it enters a new one into the first free slot.
// Removing a scheme asks, in CMovetoSchemeDlg, what becomes of the users of its group.
// A write to the readers goes on to its end whatever the window shows meanwhile; the readers
// it did not reach are named with their causes when it ends, with the offer to write them
// again while the pane is there.
#pragma once

#include "gui/shell/base/PaneBase.h"
#include "gui/shell/base/TimeSchemeInfo.h"

#include "QuarnAPI.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class CNoteCtrl;
class CTimeZonesCtrl;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace quarn::shell {
class CBackgroundCall;
class AppContext;
class IMessageBoxService;
class CDialogTable;
class CPaneTable;
}  // namespace quarn::shell

namespace quarn::panes {

// Stores the default time scheme (HKLM TimeSchemes "DefaultTimeScheme") and, when asked,
// writes it as parameter 48 to every reader of api; readers that fail are skipped and added
// to failed (a reader there already is not added again). False for an id outside 0 to 15 or
// when the store refuses.
bool SetDefaultTimeScheme(IApplication* api, LONG id, bool writeToReaders,
                          CTimeSchemeInfo::ReaderFailures* failed = nullptr);

class CPageTimeSchemes : public QObject, public quarn::shell::CPaneBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 348;

  explicit CPageTimeSchemes(quarn::shell::AppContext& context);
  ~CPageTimeSchemes() override;

  // Shows scheme value (0 to 15); a value with bit 0x8000 set shows no scheme, for entering
  // a new one.
  void ShowTimeScheme(int value);

  bool Create(QWidget* parent, int style) override;
  bool Activate() override;
  bool Deactivate(int flag) override;
  bool QueryCommand(int command, int menuId, qintptr extra) override;
  bool DoCommand(int command, const QVariant& argument, qintptr extra) override;

  // The Apply button: stores the shown scheme (a new one in the first free slot) and writes
  // it to every reader on a worker, the pane's controls disabled meanwhile. False when nothing
  // was started.
  bool Apply();
  // Removes the shown scheme from the store and every reader on a worker, asking what becomes
  // of its users first. False when cancelled, nothing is shown or a write still runs.
  bool RemoveTimeScheme();
  // From Apply or RemoveTimeScheme until the readers are written (and written again, when the
  // operator asked for it) and the pane shows it.
  bool IsSaving() const { return m_saving; }

  // The scheme shown, null while a new one is entered.
  const CTimeSchemeInfo* Current() const { return m_record.get(); }
  bool IsChanged() const { return m_changed; }
  bool IsNoteShown() const { return m_noteFlag; }
  // While a worker asks the readers whether the note shows (their parameters are read).
  bool IsDecidingNote() const;
  CTimeZonesCtrl* Grid() const { return m_grid; }

protected:
  // Fits the grid's layout to its height: the legend goes when the rows would get too thin.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void RefreshControls();
  void OnEdited();
  void BuildTaskPane();
  // Whether a reader keeps installer options (the note shows); any thread.
  static bool DecideNote(IApplication* api);
  bool IsDefaultScheme() const;
  void ShowProgress(bool show);
  // Moves the progress bar as the readers are written.
  std::function<void(int done, int total)> ProgressReport() const;
  void SetStatus(int pane, const QString& text);
  struct SchemeWrite;
  // Runs the write on a worker of the application with the editing controls disabled; the
  // readers it did not reach are named when it ends, then SaveEnded runs if the pane is there.
  bool SaveOnWorker(std::shared_ptr<SchemeWrite> write);
  static bool RunWrite(const std::shared_ptr<SchemeWrite>& write, QPointer<CPageTimeSchemes> pane,
                       quarn::shell::IMessageBoxService* messages);
  static void WriteEnded(const std::shared_ptr<SchemeWrite>& write, QPointer<CPageTimeSchemes> pane,
                         quarn::shell::IMessageBoxService* messages);
  void SaveEnded(const SchemeWrite& write);
  void EnableEditing(bool enable);

  quarn::shell::AppContext& m_context;
  // Shared with a worker that writes it to the readers.
  std::shared_ptr<CTimeSchemeInfo> m_record;
  std::unique_ptr<quarn::shell::CBackgroundCall> m_noteCall;
  bool m_saving = false;
  bool m_active = false;  // from Activate to Deactivate
  bool m_changed = false;
  bool m_noteFlag = false;
  QPointer<QWidget> m_window;
  QLineEdit* m_name = nullptr;
  CTimeZonesCtrl* m_grid = nullptr;
  QCheckBox* m_overrule = nullptr;
  QCheckBox* m_default = nullptr;
  QPushButton* m_apply = nullptr;
  CNoteCtrl* m_note = nullptr;
  QProgressBar* m_progress = nullptr;
  QLabel* m_progressText = nullptr;
};

// The question before a scheme is removed: move its users to another scheme or remove them.
class CMovetoSchemeDlg : public QDialog {
  Q_OBJECT
public:
  static constexpr int kDialogId = 351;
  enum Result { Cancelled = 2, MoveUsers = 3047, RemoveUsers = 3155 };

  explicit CMovetoSchemeDlg(int removedId, QWidget* parent = nullptr);

  // The scheme the users go to (after MoveUsers); -1 when none was listed.
  int Target() const { return m_target; }

private:
  void OnOk();
  void UpdateChoice();

  int m_removedId;
  int m_target = -1;
  QComboBox* m_schemes = nullptr;
  QLabel* m_schemesLabel = nullptr;
  QRadioButton* m_move = nullptr;
  QRadioButton* m_remove = nullptr;
};

}  // namespace quarn::panes

// PaneKind::TimeSchemes with its folder setter (the scheme id), and the user database
// dialog as DialogId::CreateUserDatabase.
void PlugTimeSchemesPane(quarn::shell::CPaneTable& panes, quarn::shell::CDialogTable& dialogs,
                         quarn::shell::AppContext& context);
