#include "ClearDatabaseDlg.h"

#include "WizardTextIds.h"

#include "DialogText.h"

#include "gui/controls/BusyBar.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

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

}  // namespace

CDlgClearDatabase::CDlgClearDatabase(quarn::shell::AppContext& context, bool users, bool closeByItself,
                                     bool expiredOnly, QWidget* parent)
  : QDialog(parent), m_context(context), m_users(users), m_closeByItself(closeByItself),
    m_expiredOnly(users && expiredOnly), m_call(std::make_unique<quarn::shell::CBackgroundCall>(this))
{
  const UINT caption = !m_users ? kClearCaptionEvents : m_expiredOnly ? kClearCaptionExpired : kClearCaptionUsers;
  const UINT prompt = !m_users ? kClearPromptEvents : m_expiredOnly ? kClearPromptExpired : kClearPromptUsers;
  setWindowTitle(ResourceString(caption));
  const ReaderOpFrame frame =
      LayOutReaderOpDialog(this, kDialogId, m_users ? kIconUsers : kIconEvents, m_users ? QStyle::SP_DialogDiscardButton : QStyle::SP_TrashIcon);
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
  m_ended = false;
  m_prompt->setText(ResourceString(kClearBusy));
  m_all->setEnabled(false);
  m_ok->setEnabled(false);
  m_cancel->setEnabled(false);

  const bool all = m_all->isChecked();
  const CComPtr<IApplication> api = all ? m_context.api : nullptr;
  const CComPtr<IProximityReader> one =
    all || !m_context.currentReader ? nullptr : m_context.currentReader->GetReader();
  if (!api && !one) {
    StartAll({});  // no reader
    return;
  }
  m_bar->show();
  m_bar->Start();
  const bool users = m_users;
  const bool started = m_call->Start([this, api, one, users]() -> quarn::shell::CBackgroundCall::Done {
    std::vector<CComPtr<IProximityReader>> readers;
    if (api)
      ForEachApiReader(api, [&](IProximityReader* reader) { readers.emplace_back(reader); });
    else
      readers.push_back(one);
    std::vector<Target> targets(readers.size());
    for (size_t i = 0; i < readers.size(); ++i) {
      Target& target = targets[i];
      if (users && (target.lookedUp = readers[i]->get_UserDatabase(&target.users)) != S_OK)
        target.users.Release();
      if (!users && (target.lookedUp = readers[i]->get_EventDatabase(&target.events)) != S_OK)
        target.events.Release();
      CComBSTR name;
      if (SUCCEEDED(readers[i]->get_Name(&name)) && name)
        target.name.assign(name.m_str, name.Length());
    }
    return [this, targets] { StartAll(targets); };
  });
  if (!started)
    StartAll({});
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
  const CComPtr<IUserDatabase>& users = target.users;
  const CComPtr<IEventDatabase>& events = target.events;
  CComPtr<IUnknown> key = m_users ? ComIdentity(users) : ComIdentity(events);
  if (!key || m_run.count(key.p)) {
    ++m_failed;  // no database to clear: the reader keeps none, or could not be asked
    m_failures.Add(FAILED(target.lookedUp) ? ReaderFailureOf(target.lookedUp) : ReaderFailure::NoDatabase,
                   target.name);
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
  if (m_failed > 0 || m_tried == 0) {
    // Each reader not cleared is named under its cause.
    m_prompt->setText(m_failures.Empty() ? ResourceString(kClearSomeFailed)
                                         : ResourceString(kClearNotAll, m_failures.Lines()));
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
