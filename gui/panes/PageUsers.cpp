/*
 * Lists the users of one reader or of all readers, sorted and optionally grouped, and follows the
 * events of their databases. Activate or ReadUsers begins a read: a worker surveys the readers,
 * then ReadOne or ReadLoggedOn files users already collected or starts collections whose users
 * arrive through OnProcessInfo. AddUser keeps them in m_users by card number, one chain of records
 * a card. When the last collection ends, ReadsChanged calls FinishRead, which rebuilds the rows
 * before sorting them. Rows point into the chains without owning them, so records taken out wait
 * in m_removed until RebuildList has replaced the rows.
 */
#include "PageUsers.h"

#include "UsersListView.h"
#include "UsersPaneSupport.h"
#include "PaneTextIds.h"

#include "gui/controls/ListColumns.h"
#include "gui/controls/SettingsKeys.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/services/QtLocale.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ReaderReread.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/TimeSchemeInfo.h"
#include "gui/shell/base/UserInfo.h"

#include "platform/registry/Registry.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QPainter>

#include <set>
#include <iterator>
#include <utility>

namespace quarn::panes {

using namespace quarn::panes::text;
using namespace quarn::panes::detail;
using quarn::shell::MessageAnswer;
using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;
using quarn::shell::ResourceString;

namespace {

// Calls f with every item of the collection.
template <class F>
void ForEachItem(ICollection* collection, F f)
{
  if (!collection)
    return;
  CComVariant item;
  // Any result but S_OK ends the walk, other success codes such as S_FALSE included, so a failure
  // part way looks to the caller like the end of the collection.
  for (HRESULT hr = collection->get_FirstItem(&item); hr == S_OK; hr = collection->get_NextItem(&item)) {
    f(item);
    // Releases what the item holds before the next call writes over it; without this each object
    // handed out would leak one reference.
    item.Clear();
  }
}

// Null for a null user as well as for one that gives no database, so callers test the result and
// need not test the user first.
CComPtr<IUserDatabase> DatabaseOf(IUser* user)
{
  CComPtr<IUserDatabase> database;
  if (user)
    user->get_UserDatabase(&database);
  return database;
}

SHORT AddressOf(IUser* user)
{
  // -1 stands for an address that is not known; AddUser gives such a record no place by address.
  // It is set again after a failed call, because the call may have written to the variable.
  SHORT address = -1;
  CComPtr<IProximityReader> reader;
  auto database = DatabaseOf(user);
  if (database && SUCCEEDED(database->get_Reader(&reader)) && reader && FAILED(reader->get_NetworkAddress(&address)))
    address = -1;
  return address;
}

}  // namespace

bool UserChainOrder::operator()(const UserChain& a, const UserChain& b) const
{
  // The order reads the head of both chains, so a chain whose head was moved out must leave
  // m_users at once, by iterator, before the next lookup or insert. The two overloads below let
  // find take a bare card number without building a record for it.
  return a.head->cardId < b.head->cardId;
}

bool UserChainOrder::operator()(const UserChain& a, ULONG64 b) const
{
  return a.head->cardId < b;
}

bool UserChainOrder::operator()(ULONG64 a, const UserChain& b) const
{
  return a < b.head->cardId;
}

CPageUsers::CPageUsers(quarn::shell::AppContext& context, bool allReaders, LONG filter)
  : m_context(context), m_allReaders(allReaders), m_filter(filter), m_model(new CUsersModel(this))
{
  std::array<QString, colCount> headers = {ResourceString(kColumnName),         ResourceString(kColumnCardNumber),
                                           ResourceString(kColumnFacilityCode), ResourceString(kColumnCardType),
                                           ResourceString(kColumnLevel),        ResourceString(kColumnTimeScheme),
                                           ResourceString(kColumnValidPeriod),  ResourceString(kColumnReaders)};
  m_model->SetHeaders(headers);
  m_model->SetIcons(UserIcons());
  // The model holds no cell texts of its own from here: it asks CellText, which works on the live
  // chain. The chains must therefore outlive the rows that name them.
  m_model->SetTextSource([this](CUserInfo& chain, int column) { return CellText(chain, column); });
  m_timer.setTimerType(Qt::CoarseTimer);
  connect(&m_timer, &QTimer::timeout, this, &CPageUsers::OnAutoReadTimer);
  m_read.OnChange([this] { ReadsChanged(); });
}

CPageUsers::~CPageUsers()
{
  // The sources of calls into the pane are shut off first: the timer, the workers, then the
  // database events. After that the view and the rows can go without a late call finding them half
  // gone.
  m_timer.stop();
  // A worker still asking the readers goes on without the pane; its result is dropped.
  m_read.Drop();
  quarn::shell::CBackgroundCall::Leave(std::move(m_commandCall));
  CDispEventMultipleImpl::UnadviseAll();
  // The view may be gone already, deleted with its parent widget; the guarded pointer is null
  // then. A view still there lets go of the model first, so clearing the model below reaches no
  // view.
  if (m_view) {
    m_view->setModel(nullptr);
    delete m_view.data();
  }
  m_model->Clear();
}

QTreeView* CPageUsers::View() const
{
  return m_view.data();
}

quarn::shell::ILocaleService& CPageUsers::Locale() const
{
  // One fallback shared by all panes, made at the first call that needs it; it lets callers use a
  // locale without a null test.
  static quarn::shell::CQtLocale qtLocale;
  return m_context.locale ? *m_context.locale : qtLocale;
}

// --- CPaneBase -------------------------------------------------------------------------

bool CPageUsers::Create(QWidget* parent, int)
{
  // A second call keeps the view there is and still reports success.
  if (m_view)
    return true;
  auto* view = new CUsersListView(*this, parent);
  view->setModel(m_model);
  m_view = view;
  m_hWnd = view;
  // Starting widths for every column, the hidden ones to be included. ApplyColumnWidths then
  // changes a column only where its visibility must change, so these values stay for columns that
  // are visible from the start.
  for (int column = 0; column < colCount; ++column)
    view->setColumnWidth(column, column == colName ? 180 : column == colReaders ? 350 : 120);
  ApplyColumnWidths();
  FitListColumns(view);
  // Connected after setModel, because setting a model gives the view a new selection model and a
  // connection made to the earlier one would be lost.
  connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { OnSelectionChanged(); });
  connect(m_model, &QAbstractItemModel::modelReset, view, [this] {
    // Only the group rows are expanded and spanned: the view keeps a persistent index for
    // each, so touching every user row would cost as much again per row.
    if (m_view && m_model->Grouped())
      m_view->ShowGroups(static_cast<int>(m_model->Groups().size()));
  });
  return true;
}

void CPageUsers::ReadTimeSchemeSetting()
{
  // Stays 0, time schemes off, when the key cannot be opened. Activate calls this before
  // LoadViewSettings, which drops sort columns that need time schemes.
  DWORD use = 0;
  CRegistry key;
  if (key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kConfigurationKey) == ERROR_SUCCESS)
    key.QueryDWORD(u"UseTimeSchemes", use);
  m_useTimeSchemes = use != 0;
}

void CPageUsers::LoadViewSettings()
{
  CRegistry key;
  // What holds when the settings key cannot be opened: sorted by column 1, descending, grouped.
  DWORD column = 1, ascending = 0, grouping = 1;
  if (key.Open(HKEY_CURRENT_USER, quarn::settings::kSettingsKey, CRegistry::OpenCreate) == ERROR_SUCCESS) {
    DWORD value = 0;
    // A stored 3 is taken as it is; a stored 6 or more is not, and the column the pane sorts by at
    // the moment stays.
    if (key.QueryDWORD(u"PageUsers.SortColumn", value) == ERROR_SUCCESS)
      column = value < 6 ? value : static_cast<DWORD>(m_sortColumn);
    key.QueryDWORD(u"PageUsers.SortAscending", ascending);
    key.QueryDWORD(u"Grouping", grouping);
  }
  m_sortColumn = static_cast<int>(column);
  // Exactly 1 means on for both settings; any other stored number counts as descending or as not
  // grouped.
  m_ascending = ascending == 1;
  m_grouping = grouping == 1;
  // The stored column is shared by both kinds of view, so it is fitted to this one: the list of
  // all readers falls back to the readers' column, the list of one reader cannot sort by it, and
  // without time schemes neither the scheme nor the valid period can be the sort column.
  if (m_allReaders && m_sortColumn == kNoSortColumn)
    m_sortColumn = colReaders;
  if (!m_allReaders && m_sortColumn == colReaders)
    m_sortColumn = kNoSortColumn;
  if (!m_useTimeSchemes && (m_sortColumn == colTimeScheme || m_sortColumn == colValidPeriod))
    m_sortColumn = kNoSortColumn;
}

void CPageUsers::SaveViewSettings()
{
  CRegistry key;
  if (key.Open(HKEY_CURRENT_USER, quarn::settings::kSettingsKey, CRegistry::OpenCreate) != ERROR_SUCCESS)
    return;
  key.SetDWORD(u"PageUsers.SortColumn", static_cast<DWORD>(m_sortColumn));
  key.SetDWORD(u"PageUsers.SortAscending", m_ascending ? 1 : 0);
  key.SetDWORD(u"Grouping", m_grouping ? 1 : 0);
}

ReaderLogonContext CPageUsers::LogonContext() const
{
  // Filled in before the survey starts and handed over with it, so the level, the clock option and
  // the owner window are those of the moment the read began.
  ReaderLogonContext context;
  context.level = CurrentAccountLevel();
  context.synchronizeClock = Options(m_context).SynchronizeClock;
  context.launcher = m_context.launcher;
  context.owner = m_view.data();
  context.currentReader = m_context.currentReader;
  return context;
}

LONG CPageUsers::CurrentAccountLevel() const
{
  return m_context.AccountLevel();
}

CComPtr<IProximityReader> CPageUsers::CurrentReader() const
{
  CComPtr<IProximityReader> reader;
  if (m_context.currentReader)
    reader = m_context.currentReader->GetReader();
  return reader;
}

bool CPageUsers::Activate()
{
  // The order counts: LoadViewSettings checks the sort column against m_useTimeSchemes, which is
  // read here.
  ReadTimeSchemeSetting();
  BuildTaskPane();
  LoadViewSettings();
  m_noDatabase = false;
  if (m_allReaders) {
    // The readers are listed and asked on a worker; the rest follows in AdviseAndRead.
    if (IsSurveying())
      return true;
    // What the last view listed goes at once: the list tells that its readers are read.
    const bool wasExtended = m_extendedColumns;
    BeginRead();
    if (m_view)
      m_view->setCursor(Qt::WaitCursor);
    // The readers that are not logged on are logged on with their stored codes first.
    m_read.SurveyAll(m_context.api, LogonContext(), true,
                     [this, wasExtended](std::vector<Facts>& facts) { AdviseAndRead(facts, wasExtended); });
    return true;
  }
  auto reader = CurrentReader();
  if (!reader)
    return false;
  if (IsSurveying())
    return true;
  // The database of an earlier activation is let go before the survey; OpenDatabase sets the new
  // one when the worker has answered. Until then m_database is null, and the handlers that need it
  // return.
  m_database.Release();
  // Taken before BeginRead, which resets m_extendedColumns. The read compares the two at its end
  // and lays the columns out again only when they differ.
  const bool wasExtended = m_extendedColumns;
  BeginRead();
  // The database and its count are asked on a worker; the read follows here.
  if (m_view)
    m_view->setCursor(Qt::WaitCursor);
  // The worker's function holds its own reference to the reader and does not touch the pane, so
  // the reader stays alive for the call even when the pane is left. The survey is of one reader,
  // hence facts[0] in the answer.
  m_read.Surveys().Start([reader] { return CAllReadersRead::SurveyDatabase(kUserDatabases, reader, nullptr); },
                         [this, wasExtended](std::vector<Facts>& facts) {
                           if (m_view)
                             m_view->unsetCursor();
                           if (OpenDatabase(facts[0])) {
                             ReadOne(facts[0], false, wasExtended);
                             StartTimer();
                           } else {
                             FinishRead();  // no user database, or the reader could not be asked: said in the list
                           }
                         });
  return true;
}

void CPageUsers::AdviseAndRead(std::vector<Facts>& facts, bool wasExtended)
{
  if (m_view)
    m_view->unsetCursor();
  bool any = false;
  // Readers without a logon are not advised here and send this pane no events from this step. One
  // that can be advised is enough to enable the list.
  for (Facts& f : facts) {
    if (!f.reader || !f.loggedOn)
      continue;
    f.loggedOnHere = false;  // advised here, not again by the read
    if (SUCCEEDED(f.databaseResult) && f.database && SUCCEEDED(Advise(f.Users())))
      any = true;
  }
  // Runs after the loop, so that the databases are advised before their collections start; users
  // found by a collection come as events and would be missed otherwise.
  ReadLoggedOn(facts, false, wasExtended);
  if (m_view)
    m_view->setEnabled(any);
}

bool CPageUsers::IsSurveying() const
{
  return m_read.IsSurveying();
}

bool CPageUsers::OpenDatabase(const Facts& facts)
{
  const HRESULT hr = facts.databaseResult;
  // A success without a database, S_FALSE included, sets m_noDatabase, and a later ReadUsers just
  // repaints. A failure leaves it false, so that the next ReadUsers asks the reader again.
  if (hr != S_OK || !facts.database) {
    m_database.Release();
    // A reader without a user database says so; one that could not be asked is named as
    // not read, never taken for a reader without users or without a database.
    m_noDatabase = SUCCEEDED(hr);
    if (FAILED(hr) && facts.reader)
      m_read.NoteNotRead(facts.name, ReaderFailureOf(hr));
    if (m_view) {
      m_view->setEnabled(false);
      m_view->viewport()->update();
    }
    return false;
  }
  m_database = facts.Users();
  m_noDatabase = false;
  if (m_view)
    m_view->setEnabled(true);
  // Advised before ReadOne starts a collection, since the users collected arrive as events of this
  // database.
  Advise(m_database);
  return true;
}

bool CPageUsers::Deactivate(int)
{
  StopTimer();
  // Saved here and not at each click on a column, so the settings written are those the view is
  // left with.
  SaveViewSettings();
  if (auto* frame = m_context.frame) {
    frame->GetStatusProgressBar().Hide();
    frame->SetStatusText(quarn::shell::spCount, QString());
    frame->SetStatusText(quarn::shell::spMain, ResourceString(kReady));
  }
  m_progressShown = false;
  m_read.Drop();
  // A paste that waits for the clipboard's text pastes nothing into a pane left.
  m_pasteReading = false;
  // The new number marks the answer of a clipboard read begun earlier as out of date.
  ++m_pasteRead;
  if (m_allReaders) {
    CDispEventMultipleImpl::UnadviseAll();
  } else {
    // Unadvise needs the pointer, so the database is released after it, not before.
    if (m_database)
      Unadvise(m_database);
    m_database.Release();
  }
  // The reads still running are cancelled on workers, which wait there for their ends: the
  // next read of a database starts only then, and nothing of theirs reaches this pane.
  m_pending = 0;
  m_readBegun = false;
  // A ReadLoggedOn that is still waiting in its question compares this number when the question
  // closes, and returns without touching the pane.
  ++m_readSerial;
  m_read.Begin();
  if (m_view) {
    m_view->unsetCursor();
    QApplication::restoreOverrideCursor();
  }
  return true;
}

bool CPageUsers::QueryCommand(int command, int menuId, qintptr)
{
  // While a read or a command's worker runs, nothing is offered, the on and off states below
  // included. DoCommand itself tests for the running command but not for the read, so that part is
  // settled here.
  if (IsReadPending() || IsCommandRunning())
    return false;
  const int selected = static_cast<int>(SelectedRows().size());
  const bool hasUsers = !m_users.empty();
  switch (command) {
  case quarn::shell::pcOpen:
    return !IsRereading();
  case quarn::shell::pcSaveAs:
  case quarn::shell::pcRefresh:
  case pcReadUsers:
    return true;
  case quarn::shell::pcDelete:
    return selected > 0;
  case quarn::shell::pcCut:
  case quarn::shell::pcCopy:
    return !m_allReaders && selected > 0;
  case quarn::shell::pcPaste:
    return !m_allReaders && !m_pasteReading && CanPaste();
  // For the grouping the answer is the present state, not whether a command may run. The two
  // commands for view updates exclude each other: one of them is offered, according to
  // m_viewUpdates.
  case quarn::shell::pcGroupingState:
    return m_grouping;
  case pcViewUpdatesOff:
    return m_viewUpdates;
  case pcViewUpdatesOn:
    return !m_viewUpdates;
  case quarn::shell::pcPrint:
  case quarn::shell::pcPrintDialog:
  case quarn::shell::pcPrintPreview:
    return hasUsers;
  case quarn::shell::pcMenuCommand:
    switch (menuId) {
    case idToggleGroups:
    case idClearUserDatabase:
      return hasUsers;
    case idResetPin:
    case idFindUserEvents:
    case idEditUser:
      return selected == 1;
    case idRemoveUserWizard:
      return selected > 0;
    case idAddUser:
      return true;
    default:
      return false;
    }
  default:
    return false;
  }
}

bool CPageUsers::DoCommand(int command, const QVariant& argument, qintptr)
{
  // While a command's worker runs, the others wait (the auto-read timer may still stop).
  if (IsCommandRunning() && command != quarn::shell::pcStopAutoRead && command != quarn::shell::pcResumeAutoRead)
    return false;
  // For most commands true tells that the command was taken, whatever comes of it: an import or a
  // paste reports its own outcome later. Printing and copying return their own result.
  switch (command) {
  case quarn::shell::pcOpen:
    if (IsRereading())
      return false;
    ImportUsers();
    return true;
  case quarn::shell::pcSaveAs:
    ExportUsers();
    return true;
  case quarn::shell::pcPrint:
    return Print(false, false);
  case quarn::shell::pcPrintDialog:
    return Print(false, true);
  case quarn::shell::pcPrintPreview:
    return Print(true, false);
  // Forced: users the databases have collected already are not taken over but read again, and in
  // the view of all readers those not logged on are logged on first. pcReadUsers below reads
  // unforced and takes collected users where their count is right.
  case quarn::shell::pcRefresh:
    ReadUsers(true);
    return true;
  case quarn::shell::pcDelete:
    RemoveSelectedUsers(false);
    return true;
  case quarn::shell::pcStopAutoRead:
    StopTimer();
    return true;
  case quarn::shell::pcResumeAutoRead:
    StartTimer();
    return true;
  case quarn::shell::pcCut:
    RemoveSelectedUsers(true);
    return true;
  case quarn::shell::pcCopy:
    return CopyToClipboard();
  case quarn::shell::pcPaste:
    PasteFromClipboard();
    return true;
  case pcViewUpdatesOff:
    m_viewUpdates = false;
    return true;
  case pcViewUpdatesOn:
    // The flag goes first, as both calls below return at once while it is off. They catch up with
    // what was filed in the map in the meantime.
    m_viewUpdates = true;
    RebuildList();
    SortAndGroup();
    return true;
  case pcReadUsers:  // also the options' change
    ReadUsers(false);
    return true;
  case quarn::shell::pcMenuCommand:
    RunMenuCommand(argument.toInt());
    return true;
  default:
    return false;
  }
}

// --- Reading ---------------------------------------------------------------------------

void CPageUsers::DeleteAllItems()
{
  // The old value is put back at the end instead of false, since this can run inside a call that
  // has set the flag itself.
  const bool rebuilding = m_rebuilding;
  m_rebuilding = true;
  // The model goes first: its rows point to the records that the next two lines destroy.
  m_model->Clear();
  m_users.clear();
  m_removed.clear();
  m_rebuilding = rebuilding;
}

void CPageUsers::SetStatus(int pane, const QString& text)
{
  if (m_context.frame)
    m_context.frame->SetStatusText(pane, text);
}

void CPageUsers::Repaint()
{
  if (m_view)
    m_view->viewport()->update();
}

void CPageUsers::ShowUserCount()
{
  // The count is the list's: none while a read runs (the list says so) or without a database;
  // a list left empty by readers that could not be read holds no count of theirs.
  if (m_pending > 0 || m_readBegun || m_noDatabase) {
    SetStatus(quarn::shell::spCount, QString());
    return;
  }
  if (m_users.empty() && m_read.AnyUnread()) {
    SetStatus(quarn::shell::spCount, ResourceString(kCountNotRead));
    return;
  }
  SetStatus(quarn::shell::spCount,
            quarn::shell::CountText(kNumberOfUsers, kNumberOfUsersOne, static_cast<LONG>(m_users.size())));
}

void CPageUsers::StartTimer()
{
  const DWORD interval = Options(m_context).AutoReadUsers;
  // An interval of 0 switches the automatic read off. The timer takes a signed int, so a larger
  // setting is cut: 0xFFFFFFFF becomes 0x7FFFFFFF, where a plain cast would give a negative
  // interval.
  if (interval > 0)
    m_timer.start(static_cast<int>(std::min<DWORD>(interval, 0x7FFFFFFF)));
}

void CPageUsers::StopTimer()
{
  m_timer.stop();
}

int CPageUsers::ColumnWidth(int column) const
{
  const auto& options = Options(m_context);
  // A width of 0 means that the column is hidden; ApplyColumnWidths reads it so.
  switch (column) {
  case colName:
    return 180;
  case colCardNumber:
    return 120;
  case colFacilityCode:
    return options.ShowFacilityCodes ? 100 : 0;
  case colCardType:
    return options.ShowCardTypes ? 90 : 0;
  // Level and time scheme depend on the extended columns and the filter together. Not extended:
  // level 120, scheme hidden. Extended without a filter: both, 120 and 90. Extended with a filter
  // such as 3: neither, as the filter has already chosen one group for the whole list.
  case colLevel:
    return m_extendedColumns && m_filter != -1 ? 0 : 120;
  case colTimeScheme:
    return m_extendedColumns && m_filter == -1 ? 90 : 0;
  case colValidPeriod:
    return options.ShowValidPeriods && m_extendedColumns ? 220 : 0;
  case colReaders:
    return m_allReaders ? 350 : 0;
  default:
    return 0;
  }
}

void CPageUsers::ApplyColumnWidths()
{
  if (!m_view)
    return;
  for (int column = 0; column < colCount; ++column) {
    const int width = ColumnWidth(column);
    const bool hidden = m_view->isColumnHidden(column);
    // A column whose visibility is right already is left alone, so a width the operator has
    // dragged survives the next read.
    if (width == 0 && !hidden) {
      m_view->setColumnHidden(column, true);
    } else if (width > 0 && hidden) {
      m_view->setColumnHidden(column, false);
      m_view->setColumnWidth(column, width);
    }
  }
}

void CPageUsers::ReadUsers(bool forced)
{
  // A read whose readers are still being asked is not started again.
  if (IsSurveying() || (!m_allReaders && m_pending > 0))
    return;
  // A reader known to have no user database is not asked again; the list merely paints its text
  // once more.
  if (!m_allReaders && !m_database && m_noDatabase) {
    Repaint();
    return;
  }
  const bool wasExtended = m_extendedColumns;
  BeginRead();
  if (m_allReaders) {
    // A forced read first logs on, with their stored codes, the readers that are not logged on.
    m_read.SurveyAll(m_context.api, LogonContext(), forced, [this, forced, wasExtended](std::vector<Facts>& facts) {
      ReadLoggedOn(facts, forced, wasExtended);
    });
    return;
  }
  // The count of users is a reader command; a database that could not be had at the start
  // is asked for again.
  CComPtr<IProximityReader> reader = CurrentReader();
  // A copy with its own reference: it keeps the database alive for the worker and tells the answer
  // below which database was asked.
  CComPtr<IUserDatabase> database = m_database;
  m_read.Surveys().Start(
      [reader, database] { return CAllReadersRead::SurveyDatabase(kUserDatabases, reader, database); },
      [this, forced, wasExtended, database](std::vector<Facts>& facts) {
        // The answer counts if the pane still holds the database that was asked. If none was held
        // at the start, none may be held now; one that appeared since belongs to another read.
        if (database ? !m_database.IsEqualObject(database) : m_database != nullptr)
          return;  // the pane was left meanwhile: its next activation reads
        // There was no database at the start, so the one the survey found is opened and advised
        // before it is read. Without one the read ends here, since no event would end it.
        if (!database && !OpenDatabase(facts[0])) {
          FinishRead();
          return;
        }
        ReadOne(facts[0], forced, wasExtended);
      });
}

void CPageUsers::BeginRead()
{
  ++m_readSerial;
  // Stays set until FinishRead or Deactivate. It covers the time of the survey, when m_pending is
  // still 0 and the empty list would otherwise look like a finished one.
  m_readBegun = true;
  DeleteAllItems();
  SetStatus(quarn::shell::spMain, ResourceString(kRetrievingUsers));
  Repaint();
  m_read.Begin();
  // Done before the flag below is reset, so the extended columns stay in place while the read runs
  // and do not vanish and come back with each refresh.
  ApplyColumnWidths();
  m_extendedColumns = false;
  m_pending = 0;
}

namespace {

void NoteExtended(EUserConfiguration configuration, bool useTimeSchemes, bool& extended)
{
  // The flag is raised here and not lowered: among several readers one with valid periods is
  // enough to show the extended columns. BeginRead lowers it for the next read.
  if ((configuration & ::ucValidPeriod) && useTimeSchemes)
    extended = true;
}

// Starts the collection of every user of the database on its worker.
HRESULT CollectAllUsers(IDispatch* database)
{
  CComQIPtr<IUserDatabase> users(database);
  if (!users)
    return E_NOINTERFACE;
  LONG started = 0;
  // Levels 0 to 12 are asked for whatever the pane's filter is; AddUser drops the users that do
  // not match it.
  return users->CollectUsers(VARIANT_TRUE, static_cast<EUserLevel>(0), static_cast<EUserLevel>(12), VARIANT_TRUE,
                             &started);
}

}  // namespace

// Files the users the database has collected already, when it holds all count of them; false
// when a read is needed.
bool CPageUsers::AddCollected(IUserDatabase* database, LONG count)
{
  ECollectingStatus status = csUnknown;
  database->get_IsCollectingUsers(&status);
  // The checks come before the first AddUser, so a false answer leaves the map untouched and the
  // read that follows starts from an empty one.
  if (status != csCollected)
    return false;
  CComPtr<ICollection> users;
  // -1 matches no count, so a count that could not be had leads to a read. A collection of 40
  // users where the reader counts 41 is out of date and is read again as well.
  LONG held = -1;
  if (FAILED(database->get_Users(&users)) || !users || FAILED(users->get_Count(&held)) || held != count)
    return false;
  ForEachItem(users, [this](const VARIANT& item) {
    CComQIPtr<IUser> user(item.vt == VT_DISPATCH ? static_cast<IUnknown*>(item.pdispVal) : nullptr);
    AddUser(user);
  });
  return true;
}

void CPageUsers::ReadLoggedOn(std::vector<Facts>& facts, bool forced, bool wasExtended)
{
  // Holds the list back while users are filed, both those taken over here and those arriving as
  // events. FinishRead switches it on again.
  m_viewUpdates = false;
  if (m_view)
    m_view->setUpdatesEnabled(false);
  // m_total counts the users of all surveyed readers, m_expected those still to be collected. With
  // readers of 0 users, 40 users already collected and 25 to be read, an unforced read ends with a
  // total of 65 and expects 25, and the progress bar runs over those 25.
  m_expected = m_found = m_total = 0;
  m_read.Pass(
      facts,
      [&](Facts& f) -> HRESULT {
        CComQIPtr<IUserDatabase> database = f.Users();
        if (f.loggedOnHere)
          Advise(database);
        NoteExtended(f.configuration, m_useTimeSchemes, m_extendedColumns);
        // A count refused while a run of the database still goes is not known: it is read.
        const bool counted = SUCCEEDED(f.countResult);
        const LONG users = counted ? f.count : 0;
        m_total += users;
        // S_FALSE tells that this reader needs no collection: it is empty, or its users were taken
        // over. S_OK lets CollectAllUsers start one.
        if (counted && (users < 1 || (!forced && AddCollected(database, users))))
          return S_FALSE;
        m_expected += users;
        return S_OK;
      },
      CollectAllUsers);
  m_pending = m_read.Running();
  if (m_view)
    m_view->setUpdatesEnabled(true);
  // Kept because the question below is modal and lets events through: the pane can be left, or
  // start another read, before it is answered.
  const int serial = m_readSerial;
  const CAllReadersRead::Again again = m_read.AskToReadAgain(m_context.messageBox, m_view.data());
  if (serial != m_readSerial)
    return;  // the pane was left or began another read under the question: that one owns it
  if (again != CAllReadersRead::Again::No) {
    // The pass above turned the updates off, and no FinishRead will follow for it, as the new read
    // takes its place.
    m_viewUpdates = true;
    ReadUsers(true);
    return;
  }
  // With no collection running no end will be reported, so the read is finished from here.
  if (m_pending <= 0)
    FinishRead();
  if (wasExtended != m_extendedColumns)
    ApplyColumnWidths();
}

void CPageUsers::ReadOne(Facts& facts, bool forced, bool wasExtended)
{
  m_total = 0;
  // A count refused while a run of the database still goes (a view left) is not known: the
  // database is read.
  const bool counted = facts.countResult != E_COMMANDINPROGRESS;
  // The one failure that still leads to a read is E_COMMANDINPROGRESS. Any other failed count
  // names the reader as not read, and the read ends with an empty list.
  if (counted && FAILED(facts.countResult)) {
    m_read.NoteNotRead(facts.name, ReaderFailureOf(facts.countResult));
    FinishRead();
    return;
  }
  m_total = counted ? facts.count : 0;
  NoteExtended(facts.configuration, m_useTimeSchemes, m_extendedColumns);
  m_viewUpdates = false;
  // An empty database, or one whose collected users are complete, needs no run and is finished at
  // once. Otherwise the end comes through ReadsChanged.
  if (counted && (m_total == 0 || (!forced && AddCollected(m_database, m_total)))) {
    FinishRead();
  } else {
    // 0 when the count was not known; the progress calculation in OnProcessInfo divides by 1 in
    // that case.
    m_expected = m_total;
    m_found = 0;
    m_read.Follow(m_database, facts.name, CollectAllUsers);
    m_pending = m_read.Running();
    // No run is under way after Follow, so there is no end to wait for.
    if (m_pending <= 0)
      FinishRead();
  }
  if (wasExtended != m_extendedColumns)
    ApplyColumnWidths();
}

void CPageUsers::FinishRead()
{
  // Both are reset before the calls below: ShowUserCount leaves the count blank while either one
  // tells of a read.
  m_pending = 0;
  m_readBegun = false;
  if (m_context.frame)
    m_context.frame->GetStatusProgressBar().Hide();
  m_progressShown = false;
  // Must be on before RebuildList and SortAndGroup, which return without doing anything while it
  // is off.
  m_viewUpdates = true;
  // A list without some of its readers names them under their causes, whatever it shows.
  const QString unread = UnreadText().replace(QLatin1Char('\n'), QLatin1Char(' '));
  SetStatus(quarn::shell::spMain, unread.isEmpty() ? ResourceString(kReady) : unread);
  if (m_view)
    m_view->unsetCursor();
  ShowUserCount();
  Repaint();
  RebuildList();
  SortAndGroup();
  if (m_read.AskToReadAgain(m_context.messageBox, m_view.data()) != CAllReadersRead::Again::No) {
    // The new read is queued, not called: this method may be running inside an event of a
    // database, and that call must return before the list is emptied and read anew. The pane is
    // the receiver, so a queued call is dropped when the pane is deleted first.
    if (m_context.frame)
      QMetaObject::invokeMethod(
          this,
          [this] {
            if (m_context.frame)
              m_context.frame->SendCommand(idViewRefresh);
          },
          Qt::QueuedConnection);
    else
      QMetaObject::invokeMethod(
          this, [this] { ReadUsers(true); }, Qt::QueuedConnection);
  }
}

void CPageUsers::OnAutoReadTimer()
{
  // A tick that comes while a read or command runs, or while the list is hidden, is let pass; the
  // timer keeps running and the next tick tries again.
  if (IsReadPending() || IsCommandRunning() || (m_view && !m_view->isVisible()))
    return;
  if (!m_allReaders) {
    if (!m_database)
      return;
    // The count is a reader command: asked on the worker, the read follows when it changed.
    CComPtr<IProximityReader> reader = CurrentReader();
    CComPtr<IUserDatabase> database = m_database;
    m_read.Surveys().Start(
        [reader, database] { return CAllReadersRead::SurveyDatabase(kUserDatabases, reader, database); },
        [this](std::vector<Facts>& facts) {
          // The pane may have been left or have begun a read since the question was sent. An
          // answer about another database, a failed count or an unchanged count starts nothing.
          if (!m_database || !facts[0].database.IsEqualObject(m_database) || FAILED(facts[0].countResult) ||
              facts[0].count == static_cast<LONG>(m_users.size()) || m_pending > 0)
            return;
          ReadUsers(true);
        });
    return;
  }
  ReadUsers(true);
}

void CPageUsers::FillFromCollection(ICollection* users)
{
  DeleteAllItems();
  // Off while the map is half filled, so that an event coming in between does not rebuild the list
  // from it.
  m_viewUpdates = false;
  m_bulkAdding = true;  // the count is shown once, not once per user
  ForEachItem(users, [this](const VARIANT& item) {
    CComQIPtr<IUser> user(item.vt == VT_DISPATCH ? static_cast<IUnknown*>(item.pdispVal) : nullptr);
    AddUser(user);
  });
  m_bulkAdding = false;
  m_viewUpdates = true;
  if (m_pending <= 0 && !m_users.empty())
    ShowUserCount();
  RebuildList();
  SortAndGroup();
}

// --- The map ---------------------------------------------------------------------------

int CPageUsers::RowKey(LONG level, LONG group) const
{
  // The key the filter is compared with. A user of level 1 in group 7 has key 7 with time schemes
  // and key 1 without; one of level 5 has none, -1, and so appears in no filtered list.
  if (level > 2)
    return -1;
  return m_useTimeSchemes ? static_cast<int>(group) : static_cast<int>(level);
}

void CPageUsers::AddUser(IUser* user)
{
  if (!user)
    return;
  // A filter of -1 takes every user. Otherwise level and group are asked of the user before a
  // record is built, so one that does not match costs no record.
  if (m_filter != -1) {
    EUserLevel level = static_cast<EUserLevel>(0);
    LONG group = -1;
    user->get_Level(&level);
    user->get_UserGroupID(&group);
    if (level > 2 || RowKey(level, group) != m_filter)
      return;
  }
  auto record = std::make_unique<CUserInfo>();
  record->SetUser(user);
  if (m_allReaders) {
    // Needed before the chain is searched: the address decides both the place in the chain and
    // which record is replaced.
    record->networkAddress = AddressOf(user);
    // Named as the read took its reader, so the list never asks the reader for it.
    if (const QString* name = m_read.ReadName(DatabaseOf(user)))
      record->SetReaderName(name->toStdU16String());
  }
  // Readers hand their users out mostly in ascending card order: a card past the last one
  // goes to the end without a search.
  const bool last = m_users.empty() || m_users.rbegin()->head->cardId < record->cardId;
  // After 10, 20, 30 the card 40 goes straight to the end; another 20 is looked up and found.
  // Equal to the last card also means a lookup, as the comparison is strict.
  auto it = last ? m_users.end() : m_users.find(record->cardId);
  if (it == m_users.end()) {
    // The position is merely a hint and is the end in both cases: right for a card past the last
    // one, while for a new card in between the container finds the place itself.
    m_users.insert(it, UserChain{std::move(record)});
    if (m_pending <= 0 && !m_bulkAdding)
      ShowUserCount();
    return;
  }
  if (!m_allReaders) {
    // With one reader a card has one record. It is updated in place, so the row that points to it
    // stays valid.
    it->head->CopyFrom(*record);
    return;
  }
  // The chain stays in ascending order of the holding readers' addresses.
  std::unique_ptr<CUserInfo>* link = &it->head;
  // link is the pointer that owns the current record, so the head and the later places are handled
  // alike. In a chain of addresses 2 and 5, a record from 3 goes between them, another from 5
  // replaces the old one, and one without an address (-1) goes to the end.
  while (*link) {
    CUserInfo* current = link->get();
    if (current->networkAddress == record->networkAddress) {
      // The rest of the chain is taken over first; otherwise it would leave the chain together
      // with the old record.
      record->next = std::move(current->next);
      std::unique_ptr<CUserInfo> old = std::move(*link);
      *link = std::move(record);
      m_removed.push_back(std::move(old));  // the list may still show it until rebuilt
      return;
    }
    if (record->networkAddress != -1 && current->networkAddress > record->networkAddress) {
      record->next = std::move(*link);
      *link = std::move(record);
      return;
    }
    link = &current->next;
  }
  *link = std::move(record);
}

CUserInfo* CPageUsers::FindChain(ULONG64 cardId) const
{
  // The chain stays owned by the map. Null means that no user with this card is listed, which
  // includes users the filter has dropped.
  auto it = m_users.find(cardId);
  return it == m_users.end() ? nullptr : it->head.get();
}

// Takes the record of the removed user out of its chain (all readers: the record of the
// same user database) and keeps it until the list no longer shows it.
void CPageUsers::DetachRemoved(IUser* user)
{
  ULONG64 id = 0;
  if (FAILED(user->get__ID64(&id)))
    return;
  auto it = m_users.find(id);
  if (it == m_users.end())
    return;
  if (!m_allReaders) {
    // The record is moved to m_removed before its entry is erased. Erasing alone would destroy it
    // while a row of the list still points to it.
    m_removed.push_back(std::move(it->head));
    m_users.erase(it);
    return;
  }
  // A card known to three readers has three records in its chain. The one from the database of the
  // removed user goes, the other two keep the row alive.
  const auto database = Identity(DatabaseOf(user));
  std::unique_ptr<CUserInfo>* link = &it->head;
  while (*link) {
    CUserInfo* current = link->get();
    if (current->user && Identity(DatabaseOf(current->user)) == database) {
      std::unique_ptr<CUserInfo> removed = std::move(*link);
      *link = std::move(removed->next);
      m_removed.push_back(std::move(removed));
      break;
    }
    link = &current->next;
  }
  // A chain without a head must not stay in the map, whose order reads the head of its entries.
  if (!it->head)
    m_users.erase(it);
}

void CPageUsers::DetachCleared(IDispatch* database)
{
  if (!m_allReaders) {
    DeleteAllItems();
    return;
  }
  const auto cleared = Identity(database);
  for (auto it = m_users.begin(); it != m_users.end();) {
    std::unique_ptr<CUserInfo>* link = &it->head;
    while (*link) {
      CUserInfo* current = link->get();
      if (current->user && Identity(DatabaseOf(current->user)) == cleared) {
        std::unique_ptr<CUserInfo> removed = std::move(*link);
        *link = std::move(removed->next);
        m_removed.push_back(std::move(removed));  // the list may still show it until rebuilt
        // The owner already holds the next record, so link stays where it is; moving on would skip
        // that one.
        continue;
      }
      link = &current->next;
    }
    // erase returns the entry after the erased one, so the loop goes on without using an iterator
    // that is no longer valid.
    it = it->head ? std::next(it) : m_users.erase(it);
  }
}

// --- Events ----------------------------------------------------------------------------

HRESULT CPageUsers::OnProcessStarted(EProcessType type, IDispatch* source)
{
  m_read.Started(type, source);  // every run of a database counts: its end may be ambiguous
  if (type != ptUploading && type != ptCollectingUsers)
    return S_OK;
  // A collection this read does not follow gets neither progress bar nor wait cursor.
  if (type == ptCollectingUsers && m_read.IsStale(source))
    return S_OK;
  if (m_context.frame) {
    auto& progress = m_context.frame->GetStatusProgressBar();
    progress.SetRange(0, 100, 1);
    progress.SetPos(0);
    progress.Show(true);
  }
  m_progressShown = true;
  if (m_view)
    m_view->setCursor(Qt::WaitCursor);
  if (type == ptCollectingUsers) {
    ShowUserCount();
    Repaint();
  }
  return S_OK;
}

HRESULT CPageUsers::OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info)
{
  // The read's own bookkeeping sees the event first, before the test for runs it does not follow.
  m_read.Info(type, source, subType);
  const int item = subType & sptItemMask;
  // The users and progress of a run this read does not follow (one let go, still ending) are
  // not this list's: the database is read again once that run ended.
  if ((type == ptUserdatabaseChange && item == sptItemAdded) || type == ptCollectingUsers)
    if (m_read.IsStale(source))
      return S_OK;
  // Of the changes to a database just the added users are held against the run they come with,
  // above. Removed, modified and cleared ones are taken in from any run.
  if (type == ptUserdatabaseChange) {
    // Both variant types keep their pointer in the same place and IDispatch derives from IUnknown,
    // so punkVal serves for either. Any other type leaves user null, and the cases that need one
    // do nothing.
    CComQIPtr<IUser> user(info.vt == VT_DISPATCH || info.vt == VT_UNKNOWN ? static_cast<IUnknown*>(info.punkVal)
                                                                          : nullptr);
    switch (item) {
    case sptItemAdded:
      if (!user)
        break;
      AddUser(user);
      // During a collection the users are just filed and FinishRead builds the list once; sorting
      // after each of 5000 users would mean 5000 sorts.
      if (m_pending <= 0) {
        RebuildList();
        SortAndGroup();
      }
      break;
    case sptItemRemoved:
      if (!user)
        break;
      DetachRemoved(user);
      // While the rows are being replaced a nested rebuild would exchange them under the outer
      // call.
      if (!m_rebuilding) {
        RebuildList();
        SortAndGroup();
      }
      ShowUserCount();
      break;
    case sptItemModified: {
      if (!user)
        break;
      // A change can take a user out of the filtered list. With time schemes and filter 3, a user
      // moved from group 3 to 7 differs from its record, so the record goes. A user who has come
      // into the filter has no record yet and is added by AddUser further down.
      if (m_filter != -1) {
        ULONG64 id = 0;
        user->get__ID64(&id);
        auto it = m_users.find(id);
        EUserLevel level = static_cast<EUserLevel>(0);
        LONG group = -1;
        user->get_Level(&level);
        user->get_UserGroupID(&group);
        if (it != m_users.end() && (m_useTimeSchemes ? it->head->userGroup != group : it->head->level != level)) {
          m_removed.push_back(std::move(it->head));
          m_users.erase(it);
          ShowUserCount();
          RebuildList();  // the list must not keep showing the record
          SortAndGroup();
          break;
        }
      }
      // Does both jobs: it updates or replaces the record of a known user and adds one not listed
      // so far, if the filter lets it in.
      AddUser(user);
      RebuildList();
      SortAndGroup();
      break;
    }
    case sptCleared:
      DetachCleared(source);
      if (!m_rebuilding) {
        RebuildList();
        SortAndGroup();
      }
      Repaint();
      ShowUserCount();
      break;
    default:
      break;
    }
    return S_OK;
  }
  // The position sent with an upload goes straight to the bar, whose range is 0 to 100.
  if (type == ptUploading && (subType & ~sptStatusMask) == sptInfo && (subType & sptStatusMask) == 0) {
    if (m_context.frame && (info.vt == VT_I4 || info.vt == VT_I2))
      m_context.frame->GetStatusProgressBar().SetPos(info.vt == VT_I4 ? info.lVal : info.iVal);
    return S_OK;
  }
  if (type == ptCollectingUsers && item == sptItemFound) {
    // 30 users found of 120 expected put the bar at 25. The product is formed in 64 bits before
    // the division, and an expected number of 0 is replaced by 1.
    ++m_found;
    if (m_context.frame)
      m_context.frame->GetStatusProgressBar().SetPos(
          static_cast<int>(static_cast<qint64>(m_found) * 100 / (m_expected ? m_expected : 1)));
  }
  return S_OK;
}

HRESULT CPageUsers::OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result)
{
  if (type == ptUploading) {
    if (m_context.frame)
      m_context.frame->GetStatusProgressBar().Hide();
    m_progressShown = false;
    if (m_view)
      m_view->unsetCursor();
    ShowUserCount();
    // The flag is cleared as it is tested, before the message is shown, so a further end of an
    // upload arriving meanwhile does not disconnect or report the same paste again.
    if (std::exchange(m_pasteUploading, false)) {
      Unadvise(source, &m_pasteUploading);
      if (FAILED(result))
        TellPasteFailed(result);
    }
    return S_OK;
  }
  if (type != ptCollectingUsers)
    return S_OK;
  // A failed read names its reader as the read took it (asking its name could wait on the
  // line); a collection this pane no longer waits for is dropped.
  if (m_read.Ended(source, result))
    ReadsChanged();
  return S_OK;
}

void CPageUsers::ReadsChanged()
{
  // FinishRead runs on the step from some collections to none, which makes a second report of the
  // same end harmless. While ReadLoggedOn is still starting its collections m_pending is 0, so a
  // change reported then does not finish the read early; ReadLoggedOn looks at the number itself
  // afterwards.
  const bool reading = m_pending > 0;
  m_pending = m_read.Running();
  if (reading && m_pending <= 0)
    FinishRead();
}

// --- The list --------------------------------------------------------------------------

const QString& CPageUsers::SchemeName(LONG group) const
{
  static const QString none;
  // A group outside 0 to 15 has no scheme, and the test also keeps the index below within its
  // slots. The empty text is static because a reference to it is returned.
  if (group < 0 || group > 15)
    return none;
  auto& slot = m_texts.schemes[static_cast<size_t>(group)];
  if (!slot) {
    CTimeSchemeInfo scheme;
    // A scheme that cannot be loaded is kept as an empty text, so the store is not asked again for
    // each row. RebuildList drops the kept texts. SortOrder keeps views of what is returned, hence
    // a reference to the slot and not a copy.
    slot = scheme.Load(static_cast<SHORT>(group)) ? QString::fromStdU16String(scheme.GetName()) : QString();
  }
  return *slot;
}

const QString& CPageUsers::LevelText(const CUserInfo& record) const
{
  // The level is limited to 0 to 15 to stay within the slots; a level beyond either end shares the
  // slot there.
  auto& slot = m_texts.levels[static_cast<size_t>(std::clamp<int>(record.level, 0, 15))];
  if (!slot)
    slot = QString::fromStdU16String(record.GetLevelText());
  return *slot;
}

const QString& CPageUsers::CardTypeText(const CUserInfo& record) const
{
  auto& slot = m_texts.cardTypes[static_cast<size_t>(std::clamp<int>(record.cardType, 0, 15))];
  if (!slot)
    slot = QString::fromStdU16String(record.GetCardTypeText());
  return *slot;
}

QString CPageUsers::CellText(CUserInfo& first, int column) const
{
  // True for rows whose time scheme is shown in place of the level: level 0 to 2 with the extended
  // columns on. Such a row leaves the level column empty, and the others leave the scheme column
  // empty.
  const bool schemes = m_extendedColumns && RowKey(first.level, first.userGroup) != -1;
  switch (column) {
  case colName: {
    QString name = QString::fromStdU16String(first.name);
    // The other readers' names are added where they differ from the first: Ann, Ann and Bob give
    // "Ann, Bob". The time scheme column joins its texts in the same way.
    if (m_allReaders)
      for (const CUserInfo* record = first.GetNext(); record; record = record->GetNext())
        if (record->name != first.name)
          name += QStringLiteral(", ") + QString::fromStdU16String(record->name);
    return name;
  }
  case colCardNumber:
    return QString::fromStdU16String(first.cardNumber);
  case colFacilityCode:
    return QString::fromStdU16String(first.facilityCode);
  case colCardType:
    return CardTypeText(first);
  case colLevel:
    return schemes ? QString() : LevelText(first);
  case colTimeScheme: {
    if (!schemes)
      return {};
    QString text = SchemeName(first.userGroup);
    if (m_allReaders)
      for (const CUserInfo* record = first.GetNext(); record; record = record->GetNext())
        if (record->userGroup != first.userGroup)
          text += QStringLiteral(", ") + SchemeName(record->userGroup);
    return text;
  }
  case colValidPeriod: {
    if (!m_extendedColumns || !first.HasValidPeriod())
      return {};
    const auto& locale = Locale();
    // 0 is no bound.
    const auto date = [&](DATE value) {
      const QDateTime at = value != 0 ? DateToDateTime(value) : QDateTime();
      return at.isValid() ? at.toString(locale.ShortDateFormat()) : QString();
    };
    const auto time = [&](DATE value) {
      const QDateTime at = value != 0 ? DateToDateTime(value) : QDateTime();
      return at.isValid() ? at.time().toString(QStringLiteral("HH:mm")) : QString();
    };
    if (!m_texts.to)
      m_texts.to = ResourceString(kTo);
    // An open start or end leaves its date and time empty, while the spaces and the word between
    // them stay. The five texts are put in with one call, so a percent sign in one of them is not
    // taken for a place to fill.
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(date(first.validFrom), time(first.validFrom), *m_texts.to, date(first.validTo), time(first.validTo));
  }
  case colReaders: {
    QString readers;
    if (!m_allReaders)
      return readers;
    // Records without a reader name are skipped, and no separator is left for them.
    for (CUserInfo* record = &first; record; record = record->GetNext())
      if (auto reader = record->GetReaderName()) {
        if (!readers.isEmpty())
          readers += QStringLiteral(", ");
        readers += QString::fromStdU16String(*reader);
      }
    return readers;
  }
  default:
    return {};
  }
}

UserRow CPageUsers::MakeRow(CUserInfo* chain, double now) const
{
  UserRow row;
  row.record = chain;
  // The readers' names are asked for now, not while the list paints.
  for (CUserInfo* record = chain; m_allReaders && record; record = record->GetNext())
    record->GetReaderName();
  const CUserInfo& first = *chain;
  const int level = first.level;
  // Picture 1 is for level 5 and levels 7 to 10, picture 2 for 6, 11 and 12, picture 0 for the
  // rest. The same three follow again, shifted by 3, for users who cannot get in at the moment:
  // level 7 gives 1, and 4 once its period has run out.
  int image = (level == 5 || (level >= 7 && level <= 10)) ? 1 : (level == 6 || level == 11 || level == 12) ? 2 : 0;
  // A bound of 0 is open and excludes nobody; a moment exactly on a bound is still inside. The
  // first record speaks for the whole chain.
  const bool outside = first.HasValidPeriod() &&
                       ((first.validTo != 0 && now > first.validTo) || (first.validFrom != 0 && now < first.validFrom));
  // -1 means not known. It is restored after a failed call, so that just a reported 0 marks the
  // user as having no attempts left.
  SHORT attempts = -1;
  if (first.user && FAILED(first.user->get_NumberOfPinAttemptsLeft(&attempts)))
    attempts = -1;
  if (outside || attempts == 0)
    image += 3;
  row.image = static_cast<unsigned char>(image);
  // One overlay fits on a row: no PIN attempts left comes before a period that does not cover the
  // present moment.
  row.overlay = attempts == 0 ? 2 : outside ? 1 : 0;
  return row;
}

void CPageUsers::RebuildList()
{
  // Records taken out while updates are off stay in m_removed until a later call gets past this
  // line.
  if (!m_viewUpdates)
    return;
  const bool rebuilding = m_rebuilding;
  m_rebuilding = true;
  if (m_view)
    m_view->setUpdatesEnabled(false);
  m_texts = RowTexts();  // scheme names and language texts may have changed
  // Taken once, so that all rows are judged by the same moment. The new rows are in map order; the
  // callers run SortAndGroup next to arrange them.
  const double now = CurrentLocalDate();
  std::vector<UserRow> rows;
  rows.reserve(m_users.size());
  for (const auto& chain : m_users)
    rows.push_back(MakeRow(chain.head.get(), now));
  m_model->SetRows(std::move(rows));
  m_removed.clear();  // nothing shows them any more
  if (m_view)
    m_view->setUpdatesEnabled(true);
  m_rebuilding = rebuilding;
}

std::vector<int> CPageUsers::SortOrder() const
{
  const int count = m_model->RowCount();
  // The keys are views of the records' own texts where a column shows one as it stands;
  // only texts made from several records are made, once per sort, and dropped after it.
  std::vector<QStringView> keys;
  std::vector<QString> made;
  keys.reserve(static_cast<size_t>(count));
  // The records and their texts lie scattered over the heap once the map has been filled
  // again: the walks below ask for them some rows ahead, so that the misses overlap.
  constexpr int kAhead = 16;
  const auto texts = [&](std::u16string CUserInfo::*field) {
    for (int i = 0; i < count; ++i) {
      if (i + kAhead < count)
        __builtin_prefetch(&(m_model->Row(i + kAhead).record->*field));
      const std::u16string& text = m_model->Row(i).record->*field;
      keys.emplace_back(text.data(), static_cast<qsizetype>(text.size()));
    }
  };
  // Without a sort column the card numbers serve as keys, but SortUserRows is still told that no
  // column was chosen. The keys stand in row order, keys[i] belonging to row i.
  const int column = m_sortColumn == kNoSortColumn ? colCardNumber : m_sortColumn;
  switch (column) {
  case colName:
  case colReaders:
    if (m_allReaders) {
      made.reserve(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i)
        made.push_back(CellText(*m_model->Row(i).record, column));
      // The views are taken once made is complete, and made lives until the sort has returned.
      for (const QString& text : made)
        keys.push_back(text);
    } else if (column == colName) {
      texts(&CUserInfo::name);  // one record per card: the name as it stands
    } else {
      keys.assign(static_cast<size_t>(count), QStringView());  // no readers
    }
    break;
  case colCardNumber:
    texts(&CUserInfo::cardNumber);
    break;
  case colFacilityCode:
    texts(&CUserInfo::facilityCode);
    break;
  case colCardType:
    // The texts come from the slots of m_texts, so the views stay valid as long as no RebuildList
    // clears them, and none runs during the sort.
    for (int i = 0; i < count; ++i)
      keys.push_back(CardTypeText(*m_model->Row(i).record));
    break;
  case colLevel:
    for (int i = 0; i < count; ++i)
      keys.push_back(LevelText(*m_model->Row(i).record));
    break;
  case colTimeScheme:
    for (int i = 0; i < count; ++i)
      keys.push_back(SchemeName(m_model->Row(i).record->userGroup));
    break;
  // The valid period arrives here and gets no text keys; SortUserRows has the rows themselves and
  // the column to go by.
  default:
    break;
  }
  return SortUserRows(m_model->Rows(), m_sortColumn, m_ascending, keys);
}

UserGroupTexts CPageUsers::GroupTexts() const
{
  UserGroupTexts texts;
  texts.other = ResourceString(kOther);
  // Groups follow the sort column, so just the texts for that column are loaded; the other fields
  // stay empty.
  switch (m_sortColumn) {
  case colCardType:
    for (size_t i = 0; i < texts.cardTypes.size(); ++i)
      texts.cardTypes[i] = ResourceString(kCardTypeBase + static_cast<UINT>(i));
    break;
  case colLevel:
    for (size_t i = 0; i < texts.levels.size(); ++i)
      texts.levels[i] = ResourceString(kUserLevelBase + static_cast<UINT>(i));
    break;
  case colTimeScheme: {
    auto list = LoadTimeSchemeList(false);
    for (CTimeSchemeInfo* scheme = list.get(); scheme; scheme = scheme->GetNext())
      texts.timeSchemes.push_back({scheme->GetId(), QString::fromStdU16String(scheme->GetName())});
    break;
  }
  case colValidPeriod:
    texts.always = ResourceString(kAlways);
    texts.dayFormat = Locale().LongDateFormat();
    break;
  case colReaders:
    texts.readers = [this](CUserInfo& chain) { return CellText(chain, colReaders); };
    break;
  default:
    break;
  }
  return texts;
}

void CPageUsers::SortAndGroup()
{
  if (!m_viewUpdates)
    return;
  if (m_view)
    m_view->setUpdatesEnabled(false);
  auto& rows = m_model->Rows();
  // With grouping off the headers are empty and none of the group texts are loaded.
  const auto headers = m_grouping ? GroupUserRows(rows, m_sortColumn, m_ascending, GroupTexts())
                                  : std::vector<UserGroupHeader>();
  m_model->Arrange(SortOrder(), m_grouping, headers);
  if (m_view) {
    m_view->setRootIsDecorated(false);
    m_view->header()->setSortIndicatorShown(m_sortColumn < colCount);
    if (m_sortColumn < colCount)
      m_view->header()->setSortIndicator(m_sortColumn, m_ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    m_view->setUpdatesEnabled(true);
  }
}

void CPageUsers::OnColumnClick(int column)
{
  // Compared before the new column is stored. The first click on a column sorts it ascending, a
  // second one descending. The rows stay as they are, so sorting again is enough and no rebuild is
  // needed.
  m_ascending = column != m_sortColumn ? true : !m_ascending;
  m_sortColumn = column;
  SortAndGroup();
}

std::vector<int> CPageUsers::SelectedRows() const
{
  std::vector<int> rows;
  if (!m_view || !m_view->selectionModel())
    return rows;
  std::set<int> selected;
  for (const QModelIndex& index : m_view->selectionModel()->selectedRows()) {
    const int row = m_model->RowOf(index);
    // Group headings have no row and give a negative number, so they do not count as selected
    // users.
    if (row >= 0)
      selected.insert(row);
  }
  if (selected.empty())
    return rows;
  // The result follows the order on the screen, not the order of selecting: rows 7 and 2, with 2
  // standing higher in the list, come back as 2, 7.
  for (int row : m_model->ListOrder())
    if (selected.count(row))
      rows.push_back(row);
  return rows;
}

void CPageUsers::SelectRows(const std::vector<int>& rows)
{
  if (!m_view)
    return;
  QItemSelection selection;
  for (int row : rows) {
    const QModelIndex index = m_model->IndexOf(row);
    if (index.isValid())
      selection.select(index, m_model->IndexOf(row, colCount - 1));
  }
  // The ranges are collected and applied in one call, replacing the old selection, so the
  // selection does not change once per row and the task pane is not rebuilt each time.
  m_view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // Makes the first row the current one for the keyboard; NoUpdate keeps this from changing the
  // selection just made.
  if (!rows.empty())
    m_view->selectionModel()->setCurrentIndex(m_model->IndexOf(rows.front()), QItemSelectionModel::NoUpdate);
}

QString CPageUsers::EmptyText() const
{
  // The order of the tests decides which text wins: a missing database, then a running read, then
  // readers that could not be read, and last a list that is really empty, worded after the filter.
  if (m_noDatabase)
    return ResourceString(kNoUserDatabase);
  if (m_pending > 0 || m_readBegun)
    return ResourceString(kRetrievingUsers);
  if (!m_users.empty())
    return {};
  // A read that failed is never shown as an empty reader.
  if (m_read.AnyUnread())
    return UnreadText();
  if (m_filter == -1)
    return ResourceString(kNoUsersFound);
  return ResourceString(m_useTimeSchemes ? kNoUsersInGroup : kNoUsersInLevel);
}

QString CPageUsers::UnreadText() const
{
  return m_read.UnreadText(kUsersNotRead, kUsersNotLoggedOn, kUsersCodeRefused);
}

void CPageUsers::OnSelectionChanged()
{
  BuildTaskPane();
}

}  // namespace quarn::panes
