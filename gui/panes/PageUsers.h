// CPageUsers: the users pane. It lists the card holders of the current reader (one-reader
// pane) or of every logged-on reader together (all-readers pane), one row per card: a
// card held by several readers is one chain of records ordered by the readers' network
// addresses. The filter shows every user (-1), one user group or one plain level. It
// reads through the API's asynchronous collection, keeps its map up to date from the
// user databases' change events, and offers the users commands, the clipboard, export,
// import and printing.
#pragma once

#include "AllReadersRead.h"
#include "UsersModel.h"

#include "gui/shell/automation/ProcessEventBase.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/CommandIds.h"
#include "gui/shell/base/PaneBase.h"

#include "QuarnAPI.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <memory>
#include <vector>

class CUserInfo;
class QMenu;
class QTreeView;

namespace quarn::shell {
class AppContext;
class CReaderReread;
class IFileDialogService;
class ILocaleService;
}  // namespace quarn::shell

namespace quarn::panes {

class CUsersListView;

// A card's chain of records as the pane's map holds it: the first record alone, ordered by
// its card id (every record of a chain has the card's id), so an entry costs one pointer.
struct UserChain {
  mutable std::unique_ptr<CUserInfo> head;
};
struct UserChainOrder {
  using is_transparent = void;
  bool operator()(const UserChain& a, const UserChain& b) const;
  bool operator()(const UserChain& a, ULONG64 b) const;
  bool operator()(ULONG64 a, const UserChain& b) const;
};

// Pane commands of the users pane beyond the common ones.
enum EUsersPaneCommand {
  pcViewUpdatesOff = 18,
  pcViewUpdatesOn = 19,
  pcReadUsers = 20,
};

// Menu ids of the users pane: its own, and the main window's commands it offers.
enum EUsersMenu {
  idResetPin = 204,
  idFindUserEvents = 206,
  idEditUser = 212,     // also the task pane's Edit task
  idMoveToFirst = 213,  // 213 + user group (0-15) or level (0-2)
  idMoveToLast = 228,
  idAddUser = quarn::shell::ID_ADD_USER,
  idRemoveUserWizard = quarn::shell::ID_REMOVE_USER,
  idToggleGroups = quarn::shell::ID_VIEW_GROUPS,
  idClearUserDatabase = quarn::shell::ID_READER_CLEAR_USER_DATABASE,
  idEditCut = quarn::shell::ID_EDIT_CUT,
  idEditCopy = quarn::shell::ID_EDIT_COPY,
  idEditPaste = quarn::shell::ID_EDIT_PASTE,
  idFilePrint = quarn::shell::ID_FILE_PRINT,
  idViewRefresh = quarn::shell::ID_VIEW_REFRESH,
  idFind = quarn::shell::ID_EDIT_FIND,
  idFileSave = quarn::shell::ID_FILE_SAVE,
};

class CPageUsers : public QObject, public quarn::shell::CProcessEventBase, public quarn::shell::CPaneBase {
  Q_OBJECT
public:
  CPageUsers(quarn::shell::AppContext& context, bool allReaders, LONG filter = -1);
  ~CPageUsers() override;

  // The folder's filter: -1 every user, else a user group (time schemes on) or a level.
  void SetUserGroup(LONG filter) { m_filter = filter; }
  LONG UserGroup() const { return m_filter; }
  bool AllReaders() const { return m_allReaders; }
  // After users were taken from a file, the current reader's record is read again (on a
  // worker); no other file is opened meanwhile.
  bool IsRereading() const;

  // CPaneBase
  bool Create(QWidget* parent, int style) override;
  bool Activate() override;
  bool Deactivate(int flag) override;
  bool QueryCommand(int command, int menuId, qintptr extra) override;
  bool DoCommand(int command, const QVariant& argument, qintptr extra) override;

  // Process events of the user databases, the reads and the uploads.
  HRESULT OnProcessStarted(EProcessType type, IDispatch* source) override;
  HRESULT OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result) override;
  HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info) override;

  // Reads the users; forced reads never take a collection the API already holds.
  void ReadUsers(bool forced);
  // Files an API user into the map (collected, cached or announced).
  void AddUser(IUser* user);
  // Makes the rows from the map (while view updates are on).
  void RebuildList();
  void SortAndGroup();
  // The auto-read timer's tick.
  void OnAutoReadTimer();
  // A click on a column header.
  void OnColumnClick(int column);

  // The clipboard.
  bool CopyToClipboard();
  bool CanPaste() const;
  // Asks the clipboard for its text and pastes it once it comes.
  void PasteFromClipboard();
  // Tells that the reader did not take a paste (the start's or the upload's result).
  void TellPasteFailed(HRESULT result);
  // A paste waits for the clipboard's text (another program's): Paste is not offered.
  bool IsPasteReading() const;

  // The commands.
  void RemoveSelectedUsers(bool cut);
  void RunRemoveUserWizard();
  void MoveSelectedUsers(int target);
  void ResetPinCodes();
  void FindUserEvents();
  void EditUser(int row);
  bool ImportUsers();
  bool ExportUsers();
  // Prints the list (preview: print preview; prompt: with the print dialog).
  bool Print(bool preview, bool prompt);
  // The context menu as it would show now (the caller owns it); its actions carry the
  // menu ids as data.
  QMenu* BuildContextMenu(QWidget* parent);
  void RunMenuCommand(int id);
  void BuildTaskPane();

  // State for the commands, the tests and the benchmark.
  bool IsReadPending() const { return m_pending > 0 || m_readBegun || IsSurveying(); }
  // Removing, moving or resetting PIN codes: the reader work runs on a worker; every command
  // waits (QueryCommand answers false) and the list shows the busy cursor meanwhile.
  bool IsCommandRunning() const;
  // The readers (or the one reader's count) are being asked on a worker.
  bool IsSurveying() const;
  int UserCount() const { return static_cast<int>(m_users.size()); }
  LONG TotalCount() const { return m_total; }
  bool ExtendedColumns() const { return m_extendedColumns; }
  bool Grouping() const { return m_grouping; }
  int SortColumn() const { return m_sortColumn; }
  bool SortAscending() const { return m_ascending; }
  bool UsesTimeSchemes() const { return m_useTimeSchemes; }
  void SetUsesTimeSchemes(bool on) { m_useTimeSchemes = on; }
  void SetSort(int column, bool ascending, bool grouping)
  {
    m_sortColumn = column;
    m_ascending = ascending;
    m_grouping = grouping;
  }
  CUsersModel& Model() { return *m_model; }
  QTreeView* View() const;
  // The chain of the card, null when it is not listed.
  CUserInfo* FindChain(ULONG64 cardId) const;
  // The rows selected, in the order the list shows them.
  std::vector<int> SelectedRows() const;
  void SelectRows(const std::vector<int>& rows);
  // The text shown on the empty or reading list; empty when the list shows rows.
  QString EmptyText() const;
  // The readers the last read did not get, under their causes (empty when it got them all).
  QString UnreadText() const;
  // The column widths the pane sets now.
  int ColumnWidth(int column) const;

  // The move-to choices for the selection: menu id and text.
  std::vector<std::pair<int, QString>> MoveTargets() const;

  // Fills the map from a collection of API users (as a finished read does) and shows it.
  void FillFromCollection(ICollection* users);

  // The 16x16 images of the rows: person with card, with programming card, with
  // programming keypad, then the same faded; each plain and with the two overlays.
  static std::vector<QIcon> UserIcons();

private:
  using Facts = CAllReadersRead::Facts;
  static constexpr CAllReadersRead::Database kUserDatabases = CAllReadersRead::Database::Users;
  // Advises the databases of the logged-on readers and reads: the activation of the
  // all-readers pane once its readers are known and logged on.
  void AdviseAndRead(std::vector<Facts>& facts, bool wasExtended);
  // ReadUsers up to the point where the readers are asked.
  void BeginRead();
  // Reads the databases of the logged-on readers and names the others as not read.
  void ReadLoggedOn(std::vector<Facts>& facts, bool forced, bool wasExtended);
  void ReadOne(Facts& facts, bool forced, bool wasExtended);
  bool AddCollected(IUserDatabase* database, LONG count);

  // Texts looked up once per rebuild and shared by every row that shows them.
  struct RowTexts {
    std::array<std::optional<QString>, 16> schemes;
    std::array<std::optional<QString>, 16> levels;
    std::array<std::optional<QString>, 16> cardTypes;
    std::optional<QString> to;
  };

  UserRow MakeRow(CUserInfo* chain, double now) const;
  // The text a card's chain shows in a column, made when asked for.
  QString CellText(CUserInfo& chain, int column) const;
  const QString& SchemeName(LONG group) const;
  const QString& LevelText(const CUserInfo& record) const;
  const QString& CardTypeText(const CUserInfo& record) const;
  int RowKey(LONG level, LONG group) const;
  // The headings of the sort column's groups.
  UserGroupTexts GroupTexts() const;
  // The rows' order for the sort column (indexes into the model's rows); stable.
  std::vector<int> SortOrder() const;
  void DetachRemoved(IUser* user);
  // Takes every record of the cleared database out of the list (all readers: the other
  // readers' records stay).
  void DetachCleared(IDispatch* database);
  quarn::shell::ILocaleService& Locale() const;
  // The export's column bits for this pane.
  LONG ExportColumns() const;
  // The listed users, in list order, as a new API collection.
  CComPtr<ICollection> ListedUsers() const;
  void ApplyColumnWidths();
  void FinishRead();
  // A read of the pass started or ended: the read finishes when none is left.
  void ReadsChanged();
  void ShowUserCount();
  void SetStatus(int pane, const QString& text);
  void Repaint();
  void StartTimer();
  void StopTimer();
  void DeleteAllItems();
  void AdviseAll();
  void UnadviseAll();
  void SaveViewSettings();
  void LoadViewSettings();
  void ReadTimeSchemeSetting();
  ReaderLogonContext LogonContext() const;
  void ShowContextMenu(const QPoint& global);
  void OnSelectionChanged();
  bool RunAroundModal(const std::function<void()>& modal);
  // Uploads pasted users' text to the current reader, directly or through the wizard.
  void PasteText(const QString& text);
  // Runs a command's reader work on the worker (here when none can be made), then what it
  // returns on the GUI thread.
  void RunCommand(quarn::shell::CBackgroundCall::Work work);
  // Takes out of the card's chain the records of the databases that no longer hold it and
  // those without an API user.
  void DropRemoved(ULONG64 cardId, const std::vector<CComPtr<IUnknown>>& removedFrom);
  // Takes the one reader's user database as asked and listens to it; false (the pane saying
  // why) when the reader has none or could not be asked.
  bool OpenDatabase(const Facts& facts);
  LONG CurrentAccountLevel() const;
  CComPtr<IProximityReader> CurrentReader() const;

  quarn::shell::AppContext& m_context;
  const bool m_allReaders;
  LONG m_filter;
  bool m_useTimeSchemes = false;
  bool m_extendedColumns = false;
  CComPtr<IUserDatabase> m_database;  // the one-reader pane's
  std::vector<CComPtr<IUserDatabase>> m_advised;
  LONG m_total = 0;
  bool m_grouping = true;
  int m_sortColumn = 0;
  bool m_ascending = false;
  int m_pending = 0;
  bool m_readBegun = false;  // from a read's start (the list cleared) until it finished
  int m_readSerial = 0;  // counts the reads begun and the pane's leavings: a read knows whether it still owns the pane
  LONG m_expected = 0;
  LONG m_found = 0;
  bool m_rebuilding = false;
  bool m_viewUpdates = true;
  bool m_bulkAdding = false;
  bool m_noDatabase = false;
  bool m_progressShown = false;
  bool m_pasteUploading = false;  // the reader's upload of a paste runs
  bool m_pasteReading = false;
  unsigned m_pasteRead = 0;  // the paste whose text is awaited; a new number drops an older one

  // The map of cards to chains of records, found by card id; it owns every record.
  std::set<UserChain, UserChainOrder> m_users;
  // Records taken out of the map by removal events while the pane itself removes users;
  // freed once the removal has finished with them.
  std::vector<std::unique_ptr<CUserInfo>> m_removed;

  CUsersModel* m_model = nullptr;
  mutable RowTexts m_texts;
  QPointer<CUsersListView> m_view;
  QTimer m_timer;
  std::unique_ptr<quarn::shell::CReaderReread> m_reread;
  // The readers asked on a worker, the reads followed to their ends and the readers not read.
  CAllReadersRead m_read{kUserDatabases, false};
  // The running command's worker; left to finish alone when the pane goes.
  std::unique_ptr<quarn::shell::CBackgroundCall> m_commandCall;

  friend class CUsersListView;
};

}  // namespace quarn::panes
