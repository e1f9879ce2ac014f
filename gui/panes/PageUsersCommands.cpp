// The users pane's commands: removing, moving, resetting PIN codes, finding a user's
// events, editing, the wizards, the context menu and the task pane, import and export,
// printing, and the rows' images.
#include "FindCriteria.h"
#include "PageUsers.h"
#include "CollectionExport.h"
#include "PanePrint.h"
#include "UsersListView.h"
#include "UsersPaneSupport.h"
#include "PaneTextIds.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/DialogLauncher.h"
#include "gui/shell/base/FileDialogService.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ReaderReread.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/TimeSchemeInfo.h"
#include "gui/shell/base/UserInfo.h"
#include "gui/wizards/SettingsFileReader.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QTreeView>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace quarn::panes {

using namespace quarn::panes::text;
using namespace quarn::panes::detail;
using quarn::shell::DialogId;
using quarn::shell::DialogRequest;
using quarn::shell::MenuText;
using quarn::shell::MessageAnswer;
using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;
using quarn::shell::ResourceString;

namespace {

// What a command needs of one record, taken before the command starts calling the API:
// the API's events may replace or free the pane's records while it runs.
struct RecordRef {
  // This reference keeps the API user alive for the command even when the pane's record it was
  // taken from is freed meanwhile.
  CComPtr<IUser> user;
  ECardType cardType = static_cast<ECardType>(0);
  std::u16string cardNumber;
  std::u16string facilityCode;
  LONG level = 0;
};

// Copies the chain record by record, in chain order. A record without an API user is passed over
// because a command would have nothing to call on it, so the result can be shorter than the chain,
// and a null chain gives an empty list.
std::vector<RecordRef> ChainRefs(const CUserInfo* chain)
{
  std::vector<RecordRef> refs;
  for (const CUserInfo* record = chain; record; record = record->GetNext())
    if (record->user)
      refs.push_back({record->user, record->cardType, record->cardNumber, record->facilityCode, record->level});
  return refs;
}

// The records of a chain that Move to level may change. A card of an installer-only level
// stays as it is for an account at user level, which may neither edit nor remove it: its
// records are left out and its holder's name (the card number where there is none) is added
// to skipped, once.
std::vector<RecordRef> MovableRefs(const CUserInfo* chain, LONG accountLevel, QStringList& skipped)
{
  std::vector<RecordRef> refs = ChainRefs(chain);
  const auto kept = std::remove_if(refs.begin(), refs.end(), [accountLevel](const RecordRef& ref) {
    return !transfer::MayHandOutUserLevel(accountLevel, ref.level);
  });
  // Tested before the erase, which invalidates both iterators. With three records of which two are
  // refused, the name is added once and one record is returned.
  if (kept != refs.end())
    skipped << QString::fromStdU16String(chain->name.empty() ? chain->cardNumber : chain->name);
  refs.erase(kept, refs.end());
  return refs;
}

}  // namespace

// Runs modal inline between two pairs of switches, undone in reverse order: auto-read off, view
// updates off, then view updates on, auto-read on. Because the call is synchronous, modal may
// capture the caller's locals by reference. The result is true whatever the dialog answered, so a
// caller that needs the answer must test it inside modal, as ImportUsers does.
bool CPageUsers::RunAroundModal(const std::function<void()>& modal)
{
  DoCommand(quarn::shell::pcStopAutoRead, {}, 0);
  DoCommand(pcViewUpdatesOff, {}, 0);
  modal();
  DoCommand(pcViewUpdatesOn, {}, 0);
  DoCommand(quarn::shell::pcResumeAutoRead, {}, 0);
  return true;
}

// --- The commands' workers ------------------------------------------------------------

bool CPageUsers::IsCommandRunning() const
{
  // The call object is made by the first command, so null means that none has run yet.
  return m_commandCall && m_commandCall->IsRunning();
}

// Work must not touch the pane's widgets or records, since it normally runs off the GUI thread. It
// hands its findings to the done part it returns, and only that part updates the pane. Callers set
// their flags (m_rebuilding, m_viewUpdates) before calling and clear them in done, so both
// branches below must run done.
void CPageUsers::RunCommand(quarn::shell::CBackgroundCall::Work work)
{
  if (!m_commandCall)
    m_commandCall = std::make_unique<quarn::shell::CBackgroundCall>();
  // The done part runs only while the pane lives: a pane that goes leaves its worker.
  const bool started = m_commandCall->Start([this, work]() -> quarn::shell::CBackgroundCall::Done {
    quarn::shell::CBackgroundCall::Done done = work();
    return [this, done] {
      if (m_view)
        m_view->unsetCursor();
      // Runs after the cursor is restored, because done may open message boxes that wait for the
      // operator.
      done();
    };
  });
  if (!started) {
    // Without a worker the command still runs, here.
    const quarn::shell::CBackgroundCall::Done done = work();
    // On this path the caller gets control back only after the command has ended, and no busy
    // cursor was set.
    done();
    return;
  }
  if (m_view)
    m_view->setCursor(Qt::BusyCursor);
}

// --- Removing --------------------------------------------------------------------------

void CPageUsers::RemoveSelectedUsers(bool cut)
{
  // A command started now would share m_commandCall and the flags of the running one, so it is
  // refused before it asks the operator anything.
  if (IsCommandRunning())
    return;
  const auto rows = SelectedRows();
  if (rows.empty())
    return;
  // The question is put only with warnings switched on and a message service present; otherwise
  // the removal goes ahead unasked. Any answer but Yes leaves everything as it was.
  if (Options(m_context).ShowWarnings && m_context.messageBox &&
      quarn::shell::ShowResourceMessage(*m_context.messageBox, m_view.data(), kRemoveUserQuestion,
                                        MessageIcon::Question, MessageButtons::YesNo) != MessageAnswer::Yes)
    return;
  // The copy comes before the first removal, and a failed copy cancels the cut: otherwise the
  // users would be gone from the reader without being on the clipboard.
  if (cut && !CopyToClipboard())
    return;
  SetStatus(quarn::shell::spMain, ResourceString(kRemovingUsers));

  // A card is remembered by its id and not by its chain's address, because removal events may take
  // the chain out of the map before the done part looks for it again.
  struct Card {
    ULONG64 id;
    std::vector<RecordRef> records;
    std::vector<CComPtr<IUnknown>> removedFrom;  // the databases that no longer hold it
  };
  // Shared, because the worker fills removedFrom and the done part reads it later; a copy captured
  // by each lambda would leave the done part with empty lists.
  auto cards = std::make_shared<std::vector<Card>>();
  for (int row : rows) {
    CUserInfo* chain = m_model->Row(row).record;
    cards->push_back({chain->cardId, ChainRefs(chain), {}});
  }
  // The pane's state is read here, on the GUI thread, so that the worker uses only these copies.
  const LONG accountLevel = CurrentAccountLevel();
  const bool allReaders = m_allReaders;
  const CComPtr<IProximityReader> reader = allReaders ? nullptr : CurrentReader();
  // Removal events arrive while the worker removes; with the flag on they only take the
  // records out of the map and keep them alive until the list is rebuilt.
  m_rebuilding = true;
  RunCommand([this, cards, accountLevel, allReaders, reader]() -> quarn::shell::CBackgroundCall::Done {
    // Switched off once before the first removal and on again after the last. The loop between has
    // no early exit: a failed record is noted and skipped, so the second call is reached. In the
    // all-readers pane reader is null and neither call is made.
    if (reader)
      reader->put_EnableRFID(VARIANT_FALSE);
    // Failures are collected as text ids and shown by the done part, since message boxes belong to
    // the GUI thread.
    auto failures = std::make_shared<std::vector<UINT>>();  // the warning of each failed record
    for (Card& card : *cards) {
      for (const RecordRef& ref : card.records) {
        CComPtr<IUserDatabase> database;
        VARIANT_BOOL succeeded = VARIANT_FALSE;
        // Each record is removed through its own user's database, so a card held by three readers
        // takes three removals, which can fail one by one. A call that succeeds but yields no
        // database is turned into E_POINTER below and counts as a failure.
        HRESULT hr = ref.user->get_UserDatabase(&database);
        if (SUCCEEDED(hr) && database)
          hr = database->Remove(ref.cardType, CComBSTR(ref.cardNumber.c_str()), CComBSTR(ref.facilityCode.c_str()),
                                allReaders ? VARIANT_TRUE : VARIANT_FALSE, &succeeded);
        else if (SUCCEEDED(hr))
          hr = E_POINTER;
        if (FAILED(hr)) {
          // Account level 1 meeting a record of level 11 gets the specific warning; other failures
          // get the general one. The record's database is not added to removedFrom, which is what
          // keeps the record listed.
          failures->push_back(accountLevel == 1 && ref.level == 11 ? kRemoveNotOnUserLevel : kRemoveUnknownError);
          continue;
        }
        card.removedFrom.push_back(Identity(database));
      }
    }
    if (reader)
      reader->put_EnableRFID(VARIANT_TRUE);
    return [this, cards, failures] {
      m_rebuilding = false;
      if (m_context.messageBox)
        for (UINT text : *failures)
          quarn::shell::ShowResourceMessage(*m_context.messageBox, m_view.data(), text, MessageIcon::Warning,
                                            MessageButtons::Ok);
      // The order matters: the map must lose its records before RebuildList makes rows from it,
      // and the rows must exist before they are sorted and counted.
      for (const Card& card : *cards)
        DropRemoved(card.id, card.removedFrom);
      RebuildList();
      SortAndGroup();
      ShowUserCount();
      SetStatus(quarn::shell::spMain, ResourceString(kReady));
    };
  });
}

// Walks the chain through the owning link instead of the record, so a head and a later record are
// unlinked the same way. In a chain A, B, C with B's database in removedFrom, link stands at A's
// next, B is lifted out, C moves into that place, and the loop looks at C without advancing.
void CPageUsers::DropRemoved(ULONG64 cardId, const std::vector<CComPtr<IUnknown>>& removedFrom)
{
  // Records whose removal raised no event (the reader no longer had the card) go too; a
  // record whose removal failed stays listed.
  auto it = m_users.find(cardId);
  // The removal events may already have taken the whole card out of the map.
  if (it == m_users.end())
    return;
  std::unique_ptr<CUserInfo>* link = &it->head;
  while (*link) {
    CUserInfo* current = link->get();
    CComPtr<IUserDatabase> database;
    if (current->user)
      current->user->get_UserDatabase(&database);
    // Databases are compared by the same Identity value that the removal stored, not by interface
    // pointer. A record without an API user has no database to compare, and the test on user alone
    // decides for it.
    const auto identity = Identity(database);
    if (!current->user || std::find(removedFrom.begin(), removedFrom.end(), identity) != removedFrom.end()) {
      // The record is taken out before its successor moves into the link. It then owns no next, so
      // the rest of the chain stays in the map.
      std::unique_ptr<CUserInfo> removed = std::move(*link);
      *link = std::move(removed->next);
      // Kept and not freed, because the model's rows may still point at the record until the list
      // is rebuilt.
      m_removed.push_back(std::move(removed));
    } else {
      link = &current->next;
    }
  }
  // An entry without a head must not stay, since the set orders its entries by the card id of the
  // head. Replacing the head with a later record is harmless: all records of a chain carry the
  // same id.
  if (!it->head)
    m_users.erase(it);
}

void CPageUsers::RunRemoveUserWizard()
{
  const auto rows = SelectedRows();
  if (rows.empty() || !m_context.launcher)
    return;
  // One list of copies: each selected card's chain, one after the other.
  std::unique_ptr<CUserInfo> list;
  // Points at the end of the list built so far; the records themselves belong to list.
  CUserInfo* last = nullptr;
  for (int row : rows) {
    auto copy = std::make_unique<CUserInfo>();
    copy->CopyFrom(*m_model->Row(row).record);
    // Moves to the last record of this copy, so that the next card is attached behind the whole
    // chain and not in the middle of it.
    CUserInfo* tail = copy.get();
    while (tail->next)
      tail = tail->next.get();
    if (last)
      last->next = std::move(copy);
    else
      list = std::move(copy);
    last = tail;
  }
  DoCommand(quarn::shell::pcStopAutoRead, {}, 0);
  DialogRequest request;
  request.id = DialogId::RemoveUserWizard;
  // The wizard gets a plain pointer; list owns the copies until this method returns, which is
  // after the wizard has closed.
  request.user = list.get();
  request.flags[0] = m_allReaders ? 1 : 0;
  m_context.launcher->Run(m_view.data(), request);
  DoCommand(quarn::shell::pcResumeAutoRead, {}, 0);
}

// --- Moving and PIN codes --------------------------------------------------------------

std::vector<std::pair<int, QString>> CPageUsers::MoveTargets() const
{
  // Offers the user groups with extended columns and the three plain levels otherwise, leaving out
  // the one the pane is filtered to. With groups and filter 3, group 3 is missing and group 5 gets
  // id 213 + 5 = 218, from which RunMenuCommand takes 5 back. Filter -1 matches no id, so every
  // choice is offered.
  std::vector<std::pair<int, QString>> targets;
  if (m_extendedColumns) {
    auto list = LoadTimeSchemeList(false);
    for (CTimeSchemeInfo* scheme = list.get(); scheme; scheme = scheme->GetNext())
      if (scheme->GetId() != m_filter)
        targets.emplace_back(idMoveToFirst + scheme->GetId(), QString::fromStdU16String(scheme->GetName()));
  } else {
    for (int level = 0; level <= 2; ++level)
      if (level != m_filter)
        targets.emplace_back(idMoveToFirst + level, ResourceString(kNormalUsers + static_cast<UINT>(level)));
  }
  return targets;
}

// The target is a user group when the pane has extended columns and a level otherwise, the same
// distinction MoveTargets makes when it hands out the ids.
void CPageUsers::MoveSelectedUsers(int target)
{
  if (IsCommandRunning())
    return;
  const auto rows = SelectedRows();
  if (rows.empty())
    return;
  auto refs = std::make_shared<std::vector<RecordRef>>();
  QStringList skipped;
  for (int row : rows)
    for (auto& ref : MovableRefs(m_model->Row(row).record, CurrentAccountLevel(), skipped))
      refs->push_back(std::move(ref));
  // Fixed before the worker starts, so the target keeps the meaning it had when chosen even if the
  // columns change while the users are saved.
  const bool groups = m_extendedColumns;
  // The change events of the saves only file the records while view updates are off.
  m_viewUpdates = false;
  RunCommand([this, refs, groups, target, skipped]() -> quarn::shell::CBackgroundCall::Done {
    LONG failed = 0;
    for (const RecordRef& ref : *refs) {
      LONG group = -1;
      EUserLevel level = static_cast<EUserLevel>(0);
      // The old value is read before the new one is set, because a failed save puts it back.
      if (groups) {
        ref.user->get_UserGroupID(&group);
        ref.user->put_UserGroupID(target);
      } else {
        ref.user->get_Level(&level);
        ref.user->put_Level(static_cast<EUserLevel>(target));
      }
      VARIANT_BOOL ok = VARIANT_FALSE;
      // S_FALSE: nothing changed, nothing to save.
      const HRESULT saved = ref.user->Save(VARIANT_TRUE, &ok);
      // S_OK counts as saved only together with ok set to true; S_FALSE counts as done whatever ok
      // says. So S_OK with ok false is a failure, just as an error code is.
      if (FAILED(saved) || (saved == S_OK && ok != VARIANT_TRUE)) {
        // The user stays as the reader holds it: a later save must not move it unasked.
        ++failed;
        if (groups)
          ref.user->put_UserGroupID(group);
        else
          ref.user->put_Level(level);
      }
    }
    return [this, saved = !refs->empty(), skipped, failed] {
      // Switched on before RebuildList, which makes rows only while view updates are on.
      m_viewUpdates = true;
      // False when no record was left to move, for example when every selected card was skipped.
      // The list is then left alone, but the skipped names are still told below.
      if (saved) {
        RebuildList();
        SortAndGroup();
      }
      // The installer-only cards this account may not change are named once the others moved.
      if (!skipped.isEmpty() && m_context.messageBox)
        quarn::shell::ShowResourceMessage(*m_context.messageBox, m_view.data(), kNotMovedNotAuthorized,
                                          MessageIcon::Warning, MessageButtons::Ok,
                                          skipped.join(QStringLiteral(", ")).toStdU16String());
      if (failed > 0 && m_context.messageBox)
        quarn::shell::ShowResourceMessage(*m_context.messageBox, m_view.data(), kCannotSaveUsers, MessageIcon::Warning,
                                          MessageButtons::Ok, failed);
    };
  });
}

void CPageUsers::ResetPinCodes()
{
  if (IsCommandRunning())
    return;
  const auto rows = SelectedRows();
  if (rows.empty())
    return;
  if (m_context.messageBox &&
      quarn::shell::ShowResourceMessage(*m_context.messageBox, m_view.data(), kResetPinQuestion, MessageIcon::Question,
                                        MessageButtons::YesNoCancel) != MessageAnswer::Yes)
    return;
  // Holding references to the API users, and not to rows or records, lets the worker go on when
  // the list changes meanwhile.
  std::vector<CComPtr<IUser>> users;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (IUser* user = m_model->Row(*it).record->user)
      users.emplace_back(user);
  RunCommand([this, users]() -> quarn::shell::CBackgroundCall::Done {
    LONG failed = 0;
    for (const auto& user : users) {
      // SetPinCode takes the present code as its first argument, so it is read first; -1 stands in
      // when the read fails.
      LONG code = -1;
      if (FAILED(user->get__PinCode(&code)))
        code = -1;
      VARIANT_BOOL ok = VARIANT_FALSE;
      user->SetPinCode(code, -1, &ok);
      // Cleared again so that the answer of SetPinCode cannot be taken for that of Save, which
      // decides whether the user counts as failed.
      ok = VARIANT_FALSE;
      if (FAILED(user->Save(VARIANT_TRUE, &ok)) || ok != VARIANT_TRUE)
        ++failed;
    }
    return [this, failed] {
      if (failed > 0 && m_context.messageBox)
        quarn::shell::ShowResourceMessage(*m_context.messageBox, m_view.data(), kCannotSaveUsers, MessageIcon::Warning,
                                          MessageButtons::Ok, failed);
    };
  });
}

// --- Find and edit ---------------------------------------------------------------------

void CPageUsers::FindUserEvents()
{
  const auto rows = SelectedRows();
  if (rows.empty() || !m_context.launcher)
    return;
  // With several rows selected, the first in list order is searched for. The record is used only
  // to fill the criteria: once the search dialog runs, the API's events may replace it.
  const CUserInfo& record = *m_model->Row(rows.front()).record;
  SearchCriteria criteria;
  criteria.flags = sfSearchAsync | sfEvents | sfClearResults | (m_allReaders ? sfSearchAllReaders : 0);
  criteria.user = CComVariant(CardKey(record.cardType, QString::fromStdU16String(record.facilityCode),
                                      QString::fromStdU16String(record.cardNumber))
                                  .toStdU16String()
                                  .c_str());
  DoCommand(quarn::shell::pcStopAutoRead, {}, 0);
  const int result = RunFindProgress(*m_context.launcher, m_view.data(), criteria);
  DoCommand(quarn::shell::pcResumeAutoRead, {}, 0);
  // The result list is opened only when the search dialog returns 1.
  if (result == 1 && m_context.frame)
    m_context.frame->ShowSearchResults();
}

void CPageUsers::EditUser(int row)
{
  if (IsCommandRunning())
    return;
  // The row may come from a selection or a click and need not fit the model any more, so it is
  // checked before the model is asked.
  if (row < 0 || row >= m_model->RowCount() || !m_context.launcher)
    return;
  const CUserInfo& record = *m_model->Row(row).record;
  // The same pair of levels that earns the special warning when a removal fails; here it is
  // refused before the wizard opens.
  if (CurrentAccountLevel() == 1 && record.level == 11) {
    if (m_context.messageBox)
      quarn::shell::ShowResourceMessage(*m_context.messageBox, m_view.data(), kNotAuthorized, MessageIcon::Warning,
                                        MessageButtons::Ok);
    return;
  }
  // The wizard gets a copy: the pane's records follow the API's events while it runs.
  CUserInfo copy;
  copy.CopyFrom(record);
  RunAroundModal([&] {
    DialogRequest request;
    request.id = DialogId::AddUserWizard;
    // A pointer to a local is enough, because RunAroundModal returns only after the wizard has
    // closed.
    request.user = &copy;
    request.flags[0] = 1;  // edit mode: the start page is skipped
    m_context.launcher->Run(m_view.data(), request);
  });
}

// --- Menus -----------------------------------------------------------------------------

QMenu* CPageUsers::BuildContextMenu(QWidget* parent)
{
  auto* menu = new QMenu(parent);
  const int selected = static_cast<int>(SelectedRows().size());
  // Stores the command id in the action's data, where the code that shows the menu finds what to
  // pass to RunMenuCommand. The enabled state is the one at building time and does not follow
  // later changes, so a menu has to be built each time it is shown.
  const auto add = [&](QMenu* to, const QString& text, int id, bool enabled) {
    QAction* action = to->addAction(text);
    action->setData(id);
    action->setEnabled(enabled);
    return action;
  };
  add(menu, MenuText(kMenuCut), idEditCut, QueryCommand(quarn::shell::pcCut, 0, 0));
  add(menu, MenuText(kMenuCopy), idEditCopy, QueryCommand(quarn::shell::pcCopy, 0, 0));
  add(menu, MenuText(kMenuPaste), idEditPaste, QueryCommand(quarn::shell::pcPaste, 0, 0));
  menu->addSeparator();
  add(menu, MenuText(kMenuAddUser), idAddUser, true);
  // Editing needs exactly one row and no read in progress.
  add(menu, ResourceString(kTaskEditUser), idEditUser, selected == 1 && m_pending <= 0);
  add(menu, MenuText(kMenuRemoveUser), idRemoveUserWizard,
      QueryCommand(quarn::shell::pcMenuCommand, idRemoveUserWizard, 0));
  add(menu, MenuText(kMenuClearUserDatabase), idClearUserDatabase,
      QueryCommand(quarn::shell::pcMenuCommand, idClearUserDatabase, 0));
  // The submenu and the separator after it appear only with a selection, since there is nothing to
  // move otherwise.
  if (selected > 0) {
    QMenu* move = menu->addMenu(ResourceString(m_extendedColumns ? kMoveTo : kMoveToLevel));
    for (const auto& [id, text] : MoveTargets())
      add(move, text, id, m_pending <= 0);
    menu->addSeparator();
  }
  add(menu, MenuText(kMenuRefresh), idViewRefresh, QueryCommand(quarn::shell::pcRefresh, 0, 0));
  add(menu, MenuText(kMenuPrint), idFilePrint, QueryCommand(quarn::shell::pcPrintDialog, 0, 0));
  add(menu, ResourceString(kTaskResetPin), idResetPin, QueryCommand(quarn::shell::pcMenuCommand, idResetPin, 0));
  add(menu, ResourceString(kFindAllEventsOfUser), idFindUserEvents,
      QueryCommand(quarn::shell::pcMenuCommand, idFindUserEvents, 0));
  QAction* groups = add(menu, MenuText(kMenuGroups), idToggleGroups,
                        QueryCommand(quarn::shell::pcMenuCommand, idToggleGroups, 0));
  // The mark only mirrors m_grouping; the setting itself is flipped by RunMenuCommand.
  groups->setCheckable(true);
  groups->setChecked(m_grouping);
  return menu;
}

// Clipboard, refresh and print ids go through DoCommand; the others call the pane's methods
// directly or are sent to the frame.
void CPageUsers::RunMenuCommand(int id)
{
  // Tested here for all ids, because some handlers, such as FindUserEvents and
  // RunRemoveUserWizard, do not test it themselves.
  if (IsCommandRunning())
    return;  // every command waits for the running one
  switch (id) {
  case idEditCut:
    DoCommand(quarn::shell::pcCut, {}, 0);
    return;
  case idEditCopy:
    DoCommand(quarn::shell::pcCopy, {}, 0);
    return;
  case idEditPaste:
    DoCommand(quarn::shell::pcPaste, {}, 0);
    return;
  case idViewRefresh:
    DoCommand(quarn::shell::pcRefresh, {}, 0);
    return;
  case idFilePrint:
    DoCommand(quarn::shell::pcPrintDialog, {}, 0);
    return;
  case idEditUser: {
    const auto rows = SelectedRows();
    if (!rows.empty())
      EditUser(rows.front());
    return;
  }
  case idResetPin:
    ResetPinCodes();
    return;
  case idFindUserEvents:
    FindUserEvents();
    return;
  case idRemoveUserWizard:
    RunRemoveUserWizard();
    return;
  case idToggleGroups:
    m_grouping = !m_grouping;
    SortAndGroup();
    return;
  case idAddUser:
  case idClearUserDatabase:
    // The main window carries these two out, with auto-read and view updates off until it returns.
    RunAroundModal([&] {
      if (m_context.frame)
        m_context.frame->SendCommand(id);
    });
    return;
  default:
    // The move ids form one range from 213 to 228: 213 gives target 0 and 228 gives 15. Any other
    // id falls through without effect. A new menu id must stay out of this range or have its own
    // case above.
    if (id >= idMoveToFirst && id <= idMoveToLast)
      MoveSelectedUsers(id - idMoveToFirst);
    return;
  }
}

void CPageUsers::BuildTaskPane()
{
  if (!m_context.frame)
    return;
  auto& pane = m_context.frame->GetTaskPane();
  // The old section goes first, so building again does not add a second one. Which tasks are
  // offered depends on the selection at this moment, so the pane has to be built again when the
  // selection changes.
  pane.RemoveAllPanes();
  auto* section = pane.AddPane(ResourceString(kTaskUsersHeader), QIcon());
  if (!section)
    return;
  const int selected = static_cast<int>(SelectedRows().size());
  const auto icon = [](const char* name) { return QIcon::fromTheme(QString::fromLatin1(name)); };
  section->AddCommand(ResourceString(kTaskAddUser), idAddUser, icon("list-add"));
  if (selected > 0)
    section->AddCommand(ResourceString(kTaskRemoveUser), idRemoveUserWizard, icon("list-remove"));
  if (selected == 1)
    section->AddCommand(ResourceString(kTaskEditUser), idEditUser, QIcon());
  if (selected > 0)
    section->AddCommand(ResourceString(kTaskResetPin), idResetPin, QIcon());
  // Find opens at the user search: the command's argument 1.
  section->AddMessageTask(ResourceString(kTaskFindUsers), nullptr, quarn::shell::kTaskCommandMessage, idFind, 1,
                          quarn::shell::kTaskImageFind);
  section->AddCommand(ResourceString(kTaskExportUsers), idFileSave, icon("document-save-as"));
  // Clearing concerns a single reader's database, so the all-readers pane does not offer it.
  if (!m_allReaders)
    section->AddCommand(ResourceString(kMenuClearUserDatabase), idClearUserDatabase, icon("edit-clear"));
}

// --- Import, export, printing ----------------------------------------------------------

bool CPageUsers::ImportUsers()
{
  quarn::shell::FileDialogRequest request;
  request.kind = quarn::shell::FileDialogRequest::Kind::Open;
  request.filters = quarn::shell::FilterListFromText(ResourceString(kExportFilesFilter));
  request.defaultSuffix = QStringLiteral("xml");
  if (!m_context.fileDialog)
    return false;
  const auto chosen = m_context.fileDialog->Run(m_view.data(), request);
  // A cancelled dialog, an empty path and an absent launcher all end here with false. Past this
  // point the result is true even if the wizard is cancelled.
  if (!chosen || chosen->path.isEmpty() || !m_context.launcher)
    return false;
  RunAroundModal([&] {
    DialogRequest wizard;
    wizard.id = DialogId::TransferSettingsWizard;
    wizard.flags[0] = 0x40 | 0x01;  // from a file; users
    wizard.flags[1] = 2;            // start page index
    wizard.text = chosen->path;
    // Only result 1 means that the reader's record has to be read again.
    if (m_context.launcher->Run(m_view.data(), wizard) != 1)
      return;
    // Made at the first successful import and kept for later ones; IsRereading therefore has to
    // allow for null.
    if (!m_reread)
      m_reread = std::make_unique<quarn::shell::CReaderReread>(m_context.currentReader);
    m_reread->Start();
  });
  return true;
}

bool CPageUsers::IsRereading() const
{
  return m_reread && m_reread->IsRunning();
}

// Builds a bit mask. An all-readers pane with facility codes and extended columns gives 1 + 2 + 12
// = 15; the 12 sets two bits at once, so a one-reader pane with extended columns alone gives 12.
LONG CPageUsers::ExportColumns() const
{
  LONG columns = 0;
  if (m_allReaders)
    columns |= 1;
  if (Options(m_context).ShowFacilityCodes)
    columns |= 2;
  if (m_extendedColumns)
    columns |= 12;
  return columns;
}

// Returns null when the collection cannot be created, which ExportUsers tests before writing. A
// row whose first record has no API user is left out.
CComPtr<ICollection> CPageUsers::ListedUsers() const
{
  CComPtr<ICollection> collection;
  if (FAILED(collection.CoCreateInstance(CLSID_Collection, nullptr, CLSCTX_INPROC_SERVER)) || !collection)
    return {};
  for (int row : m_model->ListOrder())
    if (IUser* user = m_model->Row(row).record->user)
      collection->Add(CComVariant(static_cast<IDispatch*>(user)));
  return collection;
}

bool CPageUsers::ExportUsers()
{
  if (!m_context.fileDialog || IsCommandRunning())
    return false;
  // A list still being read is not the whole list: it is not saved.
  if (IsReadPending()) {
    if (m_context.messageBox)
      quarn::shell::ShowResourceMessage(*m_context.messageBox, m_view.data(), kListStillRead, MessageIcon::Information,
                                        MessageButtons::Ok);
    return false;
  }
  // The rows listed when the operator chose the command are written, whatever the pane shows
  // once the file dialog closes (a view switched under it).
  CComPtr<ICollection> users = ListedUsers();
  const DWORD extraTypeBits = m_allReaders ? 0 : ftSimpleData;
  const DWORD columns = static_cast<DWORD>(ExportColumns());
  DoCommand(quarn::shell::pcStopAutoRead, {}, 0);
  const std::optional<ExportTarget> target = AskExportTarget(m_view.data(), *m_context.fileDialog, kExportFilesFilter);
  DoCommand(quarn::shell::pcResumeAutoRead, {}, 0);
  // Covers both a dialog the operator cancelled and a collection that could not be made.
  if (!target || !users)
    return false;
  // Written on the command's worker (the file takes its place whole, or the one there stays);
  // a failure is told when the write ends.
  RunCommand([this, users, file = *target, extraTypeBits, columns]() -> quarn::shell::CBackgroundCall::Done {
    const HRESULT hr = ExportToTarget(users, file, extraTypeBits, columns);
    return [this, hr] { TellSaveFailure(m_view.data(), m_context, hr); };
  });
  // True means that the write was handed over, not that it succeeded.
  return true;
}

bool CPageUsers::Print(bool preview, bool prompt)
{
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The list is passed as a function, so the users are collected when PrintCollection asks for
  // them.
  const bool printed = PrintCollection(
      m_view.data(), m_context, kUsers, m_allReaders, preview, prompt, [this] { return ListedUsers(); },
      m_allReaders ? 0 : ftSimpleData, static_cast<DWORD>(ExportColumns()));
  QApplication::restoreOverrideCursor();
  return printed;
}

// --- Images ----------------------------------------------------------------------------

std::vector<QIcon> CPageUsers::UserIcons()
{
  // Card holders (bitmap 224: card, programming card, keypad, then the three faded) under
  // the overlays of bitmap 346 (no entry, exclamation mark); icon image * 3 + overlay.
  constexpr UINT kHolderBitmap = 224;
  constexpr UINT kOverlayBitmap = 346;
  constexpr int kHolderImages = 6;
  constexpr int kOverlays = 3;
  QList<QPixmap> holders;
  QList<QPixmap> overlays;
  LoadImageListBitmap(&holders, kHolderBitmap, 16);
  LoadImageListBitmap(&overlays, kOverlayBitmap, 16);
  std::vector<QIcon> icons;
  // Makes 6 * 3 = 18 icons; image 4 with overlay 2 lands at index 4 * 3 + 2 = 14. An icon is added
  // on every pass, even an empty one, because a skipped one would shift all later indexes.
  for (int image = 0; image < kHolderImages; ++image) {
    for (int overlay = 0; overlay < kOverlays; ++overlay) {
      // value gives a null pixmap when the bitmap holds fewer images. The pixmap is a copy, so
      // painting an overlay leaves the plain image as it is for the next pass.
      QPixmap pixmap = holders.value(image);
      if (overlay > 0 && !pixmap.isNull() && overlay - 1 < overlays.size()) {
        // Overlay 0 is the plain image, so overlay 1 uses the first picture of the list. The
        // painter ends with this block, before the pixmap goes into the icon.
        QPainter painter(&pixmap);
        painter.drawPixmap(0, 0, overlays[overlay - 1]);
      }
      icons.emplace_back(pixmap);
    }
  }
  return icons;
}

}  // namespace quarn::panes
