#include "ClearDatabaseDlg.h"

#include "PageUserShared.h"
#include "WizardTextIds.h"

#include "DialogText.h"

#include "gui/controls/BusyBar.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ResourceText.h"
#include "platform/com/ComBSTR.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;

namespace {

constexpr UINT kIconUsers = 334;  // language module icons
constexpr UINT kIconEvents = 333;
constexpr UINT kClearAllReaders = 3075;

bool IsClear(EProcessType type)
{
  return type == ptClearingUsers || type == ptRemovingExpiredUsers || type == ptClearingEvents;
}

// Whether the user's valid period ended before the reader's time.
bool HasEnded(IUser* user, DATE readerNow)
{
  VARIANT_BOOL period = VARIANT_FALSE;
  DATE end = 0;
  return user->get_HasValidPeriod(&period) == S_OK && period == VARIANT_TRUE && SUCCEEDED(user->get_EndDate(&end)) &&
         end < readerNow;
}

// A clear of a user database at user level (any thread). The reader's own clear takes every
// card (or every expired card), the keypad and installer programmers too. When the database
// holds such a card that the clear could take, the other cards (the other expired cards) are
// removed here one by one instead: clearedHere is that removal's result, empty when the
// reader's own clear may run; kept tells whether a card that clear would have taken stayed.
struct CardsKept {
  std::optional<HRESULT> clearedHere;
  bool kept = false;
};
CardsKept ClearKeepingInstallerCards(IProximityReader* reader, IUserDatabase* database, bool expiredOnly)
{
  using userwizard::MayRemoveCardOfLevel;
  CardsKept outcome;
  const auto usersOf = [database](LONG low, LONG high, CComPtr<ICollection>& users) {
    LONG count = 0;
    const HRESULT hr = database->CollectUsers(VARIANT_FALSE, static_cast<EUserLevel>(low),
                                              static_cast<EUserLevel>(high), VARIANT_TRUE, &count);
    if (FAILED(hr))
      return hr;
    return hr == S_FALSE ? S_FALSE : database->get_Users(&users);
  };
  const auto forEach = [](ICollection* users, const std::function<bool(IUser*)>& visit) {
    CComVariant item;
    for (HRESULT hr = users->get_FirstItem(&item); hr == S_OK; hr = users->get_NextItem(&item)) {
      CComQIPtr<IUser> user(item.vt == VT_DISPATCH ? item.pdispVal : nullptr);
      item.Clear();
      if (user && !visit(user))
        return false;
    }
    return true;
  };
  DATE now = 0;
  if (expiredOnly) {
    const HRESULT hr = reader->get_Time(&now);
    if (FAILED(hr)) {
      outcome.clearedHere = hr;
      return outcome;
    }
  }
  // The installer's cards (between the two levels: the masters, which are not theirs alone).
  CComPtr<ICollection> installers;
  HRESULT hr = usersOf(ulKeypadProgrammer, ulInstallerProgrammer, installers);
  if (FAILED(hr)) {
    outcome.clearedHere = hr;
    return outcome;
  }
  // A card with a valid period may end meanwhile: the removal of expired users is done here
  // as soon as an installer's card has a period.
  bool atRisk = false;
  if (installers)
    forEach(installers, [&](IUser* user) {
      EUserLevel level = ulNormalUser;
      if (FAILED(user->get_Level(&level)) || MayRemoveCardOfLevel(true, level))
        return true;  // a master, between the two levels
      VARIANT_BOOL period = VARIANT_FALSE;
      atRisk = atRisk || !expiredOnly || (user->get_HasValidPeriod(&period) == S_OK && period == VARIANT_TRUE);
      outcome.kept = outcome.kept || !expiredOnly || HasEnded(user, now);
      return true;
    });
  if (!atRisk)
    return outcome;
  CComPtr<ICollection> all;
  hr = usersOf(ulNormalUser, ulUserProgrammer, all);
  if (FAILED(hr) || !all) {
    outcome.clearedHere = FAILED(hr) ? hr : S_OK;
    return outcome;
  }
  reader->put_EnableRFID(VARIANT_FALSE);
  HRESULT result = S_OK;
  forEach(all, [&](IUser* user) {
    EUserLevel level = ulNormalUser;
    if (FAILED(result = user->get_Level(&level)))
      return false;
    if (!MayRemoveCardOfLevel(true, level) || (expiredOnly && !HasEnded(user, now)))
      return true;
    ECardType type{};
    CComBSTR number, facility;
    VARIANT_BOOL removed = VARIANT_FALSE;
    if (FAILED(result = user->get_CardType(&type)) || FAILED(result = user->get_CardNumber(&number)) ||
        FAILED(result = user->get_FacilityCode(&facility)))
      return false;
    // The first card the reader does not remove ends the reader's clear, under its cause.
    result = database->Remove(type, number, facility, VARIANT_FALSE, &removed);
    return SUCCEEDED(result);
  });
  reader->put_EnableRFID(VARIANT_TRUE);
  outcome.clearedHere = FAILED(result) ? result : S_OK;
  return outcome;
}

}  // namespace

CDlgClearDatabase::CDlgClearDatabase(quarn::shell::AppContext& context, bool users, bool closeByItself,
                                     bool expiredOnly, QWidget* parent)
  : QDialog(parent), m_context(context), m_users(users), m_closeByItself(closeByItself),
    m_expiredOnly(users && expiredOnly), m_call(std::make_unique<quarn::shell::CBackgroundCall>(this))
{
  const UINT caption = !m_users ? kClearCaptionEvents : m_expiredOnly ? kClearCaptionExpired : kClearCaptionUsers;
  const UINT prompt = !m_users ? kClearPromptEvents : m_expiredOnly ? kClearPromptExpired : kClearPromptUsers;
  setWindowTitle(ResourceString(caption));
  const ReaderOpFrame frame = LayOutReaderOpDialog(this, kDialogId, m_users ? kIconUsers : kIconEvents,
                                                   m_users ? QStyle::SP_DialogDiscardButton : QStyle::SP_TrashIcon);
  m_ok = frame.ok;
  m_cancel = frame.cancel;
  connect(m_ok, &QPushButton::clicked, this, &CDlgClearDatabase::OnStart);

  m_prompt = AddReaderOpText(frame, this, "promptText", ResourceString(prompt));
  m_reader = AddReaderNameLabel(frame, this);
  m_all = new QCheckBox(DialogText(kDialogId, kClearAllReaders), this);
  m_all->setObjectName(QStringLiteral("allReaders"));
  connect(m_all, &QCheckBox::toggled, this, &CDlgClearDatabase::ShowReaderLabel);
  m_bar = NewReaderOpBusyBar(this);

  frame.content->addSpacing(fontMetrics().height() / 2);
  frame.content->addWidget(m_all);
  frame.content->addWidget(m_bar);
  ShowReaderLabel();
}

CDlgClearDatabase::~CDlgClearDatabase()
{
  m_closeTimer.Stop();
  UnadviseAll();
}

bool CDlgClearDatabase::IsCollecting() const
{
  return m_call->IsRunning();
}

void CDlgClearDatabase::ShowReaderLabel()
{
  m_reader->setText(m_all->isChecked() ? ResourceString(kAllReadersChoice) : ReaderNameOf(m_context.currentReader));
}

void CDlgClearDatabase::OnStart()
{
  if (!m_ok->isEnabled())
    return;
  UnadviseAll();
  m_run.clear();
  m_tried = m_running = m_failed = 0;
  m_failures.Clear();
  m_kept.clear();
  m_ended = false;
  m_prompt->setText(ResourceString(kClearBusy));
  m_all->setEnabled(false);
  m_ok->setEnabled(false);
  m_cancel->setEnabled(false);

  const bool all = m_all->isChecked();
  const CComPtr<IApplication> api = all ? m_context.api : nullptr;
  const CComPtr<IProximityReader> one = all || !m_context.currentReader ? nullptr
                                                                        : m_context.currentReader->GetReader();
  if (!api && !one) {
    StartAll({});  // no reader
    return;
  }
  m_bar->show();
  m_bar->Start();
  const bool users = m_users;
  const bool expiredOnly = m_expiredOnly;
  const LONG level = m_context.AccountLevel() == llInstaller ? llInstaller : llUser;
  const bool started = m_call->Start(
      [this, api, one, users, expiredOnly, level]() -> quarn::shell::CBackgroundCall::Done {
        std::vector<CComPtr<IProximityReader>> readers;
        if (api)
          ForEachApiReader(api, [&](IProximityReader* reader) { readers.emplace_back(reader); });
        else
          readers.push_back(one);
        return [this, targets = LookUp(readers, users, expiredOnly, level)] { StartAll(targets); };
      });
  if (!started)
    StartAll({});
}

std::vector<CDlgClearDatabase::Target> CDlgClearDatabase::LookUp(const std::vector<CComPtr<IProximityReader>>& readers,
                                                                 bool users, bool expiredOnly, LONG level)
{
  std::vector<Target> targets(readers.size());
  for (size_t i = 0; i < readers.size(); ++i) {
    Target& target = targets[i];
    IProximityReader* reader = readers[i];
    CComBSTR name;
    if (SUCCEEDED(reader->get_Name(&name)) && name)
      target.name.assign(name.m_str, name.Length());
    target.loggedOn = IsLoggedOnAtLevel(reader, level);
    if (!target.loggedOn)
      continue;  // no command goes to a reader whose session the account may not use
    if (users && (target.lookedUp = reader->get_UserDatabase(&target.users)) != S_OK)
      target.users.Release();
    if (!users && (target.lookedUp = reader->get_EventDatabase(&target.events)) != S_OK)
      target.events.Release();
    if (target.users && level == llUser) {
      const CardsKept kept = ClearKeepingInstallerCards(reader, target.users, expiredOnly);
      target.clearedHere = kept.clearedHere;
      target.keptCards = kept.kept;
    }
  }
  return targets;
}

void CDlgClearDatabase::StartAll(const std::vector<Target>& targets)
{
  m_starting = true;
  for (const Target& target : targets)
    StartOne(target);
  m_starting = false;
  if (m_running > 0) {
    m_bar->show();
    m_bar->Start();
  }
  EndIfDone();
}

void CDlgClearDatabase::StartOne(const Target& target)
{
  ++m_tried;
  if (target.keptCards)
    m_kept.push_back(target.name);
  if (!target.loggedOn || (target.clearedHere && FAILED(*target.clearedHere))) {
    ++m_failed;
    m_failures.Add(target.loggedOn ? ReaderFailureOf(*target.clearedHere) : ReaderFailure::NotLoggedOn, target.name);
    return;
  }
  if (target.clearedHere)
    return;  // cleared card by card on the worker
  const CComPtr<IUserDatabase>& users = target.users;
  const CComPtr<IEventDatabase>& events = target.events;
  CComPtr<IUnknown> key = m_users ? ComIdentity(users) : ComIdentity(events);
  if (!key || m_run.count(key.p)) {
    ++m_failed;  // no database to clear: the reader keeps none, or could not be asked
    m_failures.Add(FAILED(target.lookedUp) ? ReaderFailureOf(target.lookedUp) : ReaderFailure::NoDatabase, target.name);
    return;
  }
  Entry& entry = m_run[key.p];
  entry.database = key;
  entry.name = target.name;
  ++m_running;
  HRESULT hr = Advise(key, key.p);
  if (SUCCEEDED(hr)) {
    if (events)
      hr = events->Clear(VARIANT_TRUE, VARIANT_TRUE);
    else if (m_expiredOnly)
      hr = users->RemoveExpiredUsers(VARIANT_TRUE, VARIANT_TRUE);
    else
      hr = users->Clear(VARIANT_TRUE, VARIANT_TRUE);
  }
  // A start that failed may have reported its end already; the reader is counted once.
  if (FAILED(hr) && entry.state == State::Running)
    Finish(entry, hr);
}

HRESULT CDlgClearDatabase::OnProcessStarted(EProcessType, IDispatch*)
{
  return S_OK;
}

HRESULT CDlgClearDatabase::OnProcessInfo(EProcessType, IDispatch*, ESubProcessType, const VARIANT&)
{
  return S_OK;
}

HRESULT CDlgClearDatabase::OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result)
{
  if (!IsClear(type))
    return S_OK;
  CComPtr<IUnknown> key = ComIdentity(source);
  auto it = key ? m_run.find(key.p) : m_run.end();
  if (it == m_run.end() || it->second.state != State::Running)
    return S_OK;
  if (!m_users) {
    // The events it found before are gone with the log, whatever the clear's outcome.
    CComQIPtr<IEventDatabase> events(source);
    VARIANT_BOOL cleared = VARIANT_FALSE;
    if (events)
      events->ClearSearchResults(sfSearchResults2, &cleared);
  }
  Finish(it->second, result == S_OK ? S_OK : FAILED(result) ? result : E_FAIL);
  EndIfDone();
  return S_OK;
}

void CDlgClearDatabase::Finish(Entry& entry, HRESULT result)
{
  Unadvise(entry.database, entry.database.p);
  const bool failed = result != S_OK;
  entry.state = failed ? State::Failed : State::Succeeded;
  --m_running;
  if (failed) {
    ++m_failed;
    m_failures.Add(ReaderFailureOf(result), entry.name);
  }
}

void CDlgClearDatabase::EndIfDone()
{
  if (m_starting || m_running > 0 || m_ended)
    return;
  m_ended = true;
  m_bar->Stop();
  m_bar->hide();
  if (m_failed > 0 || m_tried == 0 || !m_kept.empty()) {
    // Each reader not cleared is named under its cause, and so is each that kept the cards
    // only an installer may remove.
    std::u16string lines = m_failures.Lines();
    if (!m_kept.empty()) {
      std::u16string kept;
      for (const std::u16string& name : m_kept)
        kept += (kept.empty() ? u"" : u", ") + name;
      lines += (lines.empty() ? u"" : u"\n") + ResourceString(kClearKeptInstallerCards, kept).toStdU16String();
    }
    m_prompt->setText(lines.empty() ? ResourceString(kClearSomeFailed) : ResourceString(kClearNotAll, lines));
    m_cancel->setEnabled(true);
    return;
  }
  m_prompt->setText(ResourceString(m_tried == 1 ? kClearOneSuccessful : kClearAllSuccessful));
  ShowCloseButton(m_cancel);
  m_ok->hide();
  m_all->hide();
  m_reader->hide();
  if (m_closeByItself)
    m_closeTimer.Start(kCloseDelayMs, [this] { done(ClosedItself); });
}

void CDlgClearDatabase::reject()
{
  if (!m_cancel->isEnabled())
    return;
  m_closeTimer.Stop();
  done(ClosedByUser);
}
