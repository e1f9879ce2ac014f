#include "AllReadersRead.h"

#include "PaneTextIds.h"

#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ResourceText.h"

#include <QCoreApplication>
#include <QWidget>

#include <QStringList>

#include <algorithm>
#include <utility>

namespace quarn::panes {

namespace {

// Why a reader the rule does not read is not read.
ReaderFailure NotReadFor(const CAllReadersRead::Facts& f)
{
  if (!f.loggedOn)
    return f.logonFailure != ReaderFailure::None ? f.logonFailure : ReaderFailure::NotLoggedOn;
  return ReaderFailureOf(FAILED(f.databaseResult) ? f.databaseResult : f.countResult);
}

QString NameOf(IProximityReader* reader)
{
  CComBSTR name;
  if (reader && SUCCEEDED(reader->get_Name(&name)) && name)
    return QString::fromUtf16(name.m_str, name.Length());
  return {};
}

}  // namespace

void CAllReadersRead::Facts::AskDatabase()
{
  database.Release();
  if (kind == Database::Users) {
    CComPtr<IUserDatabase> users;
    databaseResult = reader->get_UserDatabase(&users);
    if (databaseResult == S_OK && users) {
      database = users;
      countResult = users->get_Count(&count);
      if (FAILED(users->get_Configuration(&configuration)))
        configuration = static_cast<EUserConfiguration>(0);
    }
    return;
  }
  CComPtr<IEventDatabase> events;
  databaseResult = reader->get_EventDatabase(&events);
  if (databaseResult == S_OK && events) {
    database = events;
    countResult = events->get_Count(&count);
  }
}

void CAllReadersRead::Facts::LoggedOnHere()
{
  loggedOn = true;
  loggedOnHere = true;
  AskDatabase();
}

ReaderReadFacts CAllReadersRead::Facts::Rule() const
{
  return {reader != nullptr, loggedOn, databaseResult, database != nullptr, countResult};
}

CAllReadersRead::CAllReadersRead(Database kind, bool logonDialog) : m_kind(kind), m_logonDialog(logonDialog) {}

std::vector<CAllReadersRead::Facts> CAllReadersRead::SurveyReaders(Database kind, IApplication* api, LONG level)
{
  std::vector<Facts> facts;
  CComPtr<ICollection> readers;
  if (!api || FAILED(api->get_Readers(&readers)) || !readers)
    return facts;
  CComVariant item;
  for (HRESULT hr = readers->get_FirstItem(&item); hr == S_OK; hr = readers->get_NextItem(&item)) {
    Facts f;
    f.kind = kind;
    f.reader = CComQIPtr<IProximityReader>(item.vt == VT_DISPATCH ? item.pdispVal : nullptr);
    if (f.reader) {
      f.name = NameOf(f.reader);
      f.loggedOn = IsLoggedOnAtLevel(f.reader, level);
      if (f.loggedOn)
        f.AskDatabase();
    }
    facts.push_back(std::move(f));
    item.Clear();
  }
  return facts;
}

std::vector<CAllReadersRead::Facts> CAllReadersRead::SurveyDatabase(Database kind, IProximityReader* reader,
                                                                    IDispatch* database)
{
  std::vector<Facts> facts(1);
  Facts& f = facts[0];
  f.kind = kind;
  f.reader = reader;
  f.loggedOn = true;
  if (database) {
    f.database = database;
    if (CComQIPtr<IUserDatabase> users = f.Users()) {
      f.countResult = users->get_Count(&f.count);
      if (FAILED(users->get_Configuration(&f.configuration)))
        f.configuration = static_cast<EUserConfiguration>(0);
    } else if (CComQIPtr<IEventDatabase> events = f.Events()) {
      f.countResult = events->get_Count(&f.count);
    }
  } else if (reader) {
    f.AskDatabase();
  } else {
    f.databaseResult = E_FAIL;
  }
  f.name = NameOf(reader);
  return facts;
}

void CAllReadersRead::SurveyAll(IApplication* api, const ReaderLogonContext& logon, bool logOn, Survey::Done done)
{
  const Database kind = m_kind;
  const LONG level = logon.level;
  if (!logOn) {
    m_survey.Start([kind, api = CComPtr<IApplication>(api), level] { return SurveyReaders(kind, api, level); },
                   std::move(done));
    return;
  }
  const bool dialog = m_logonDialog || std::exchange(m_dialogNext, false);
  m_survey.Start([kind, api = CComPtr<IApplication>(api), level] { return SurveyReaders(kind, api, level); },
                 [this, dialog, logon, done](std::vector<Facts>& facts) {
                   m_survey.LogOnThen(std::move(facts), dialog, logon, done);
                 });
}

CAllReadersRead::~CAllReadersRead()
{
  for (auto& wait : m_waits)
    quarn::shell::CBackgroundCall::Leave(std::move(wait));
}

void CAllReadersRead::Begin()
{
  // A run still going is let go: cancelled, and its database read again only once it ended.
  for (const Read& read : m_reads)
    if (read.state == Read::State::Running && read.database)
      AwaitEnd(read.database);
  m_reads.clear();
  m_launch = nullptr;
  m_unread.Clear();
  m_unasked.Clear();
  m_incomplete = false;
}

void CAllReadersRead::Pass(std::vector<Facts>& facts, const Prepare& prepare, Launch launch)
{
  m_launch = std::move(launch);
  for (Facts& f : facts) {
    switch (ReaderReadOf(f.Rule())) {
    case ReaderRead::NotAReader:
      m_incomplete = true;
      continue;
    case ReaderRead::NotRead:
      NoteNotRead(f.name, NotReadFor(f));
      continue;
    case ReaderRead::NoDatabase:
      continue;
    case ReaderRead::Read:
      break;
    }
    m_reads.push_back({f.database, f.name});
    const size_t at = m_reads.size() - 1;
    const HRESULT prepared = prepare(f);
    if (prepared != S_OK)
      EndRead(m_reads[at], prepared == S_FALSE ? S_OK : prepared);
    else if (!IsEnding(f.database))
      LaunchRead(at);
  }
}

void CAllReadersRead::Follow(IDispatch* database, const QString& name, Launch launch)
{
  m_launch = std::move(launch);
  m_reads.push_back({database, name});
  if (!IsEnding(database))
    LaunchRead(m_reads.size() - 1);
}

void CAllReadersRead::LaunchRead(size_t at)
{
  m_reads[at].state = Read::State::Launching;
  // A start may wait for a worker that reported its end already and deliver that end here:
  // it is an older run's, and the start's own failure comes back as its result.
  const HRESULT started = m_launch ? m_launch(m_reads[at].database) : E_UNEXPECTED;
  Read& read = m_reads[at];
  if (started == S_OK) {
    read.state = Read::State::Running;
    return;
  }
  // Another run of the database goes on: it is cancelled, and the start made again once it ended.
  constexpr int kRefusals = 30;
  if (started == E_UNEXPECTED && ++read.refusals < kRefusals) {
    read.state = Read::State::Waiting;
    AwaitEnd(read.database);
    return;
  }
  EndRead(read, started == S_FALSE ? S_OK : started);
}

bool CAllReadersRead::Ended(IDispatch* source, HRESULT result)
{
  // Only the run this pass started counts, once; an older run's end is dropped.
  auto read = std::find_if(m_reads.begin(), m_reads.end(), [&](const Read& r) {
    return r.state == Read::State::Running && r.database.IsEqualObject(source);
  });
  int& open = OpenRuns(source);
  const bool others = open > 1;
  open = std::max(0, open - 1);
  if (read == m_reads.end())
    return false;
  if (read->checking) {
    ++read->endsSince;
    return true;
  }
  // Another run of the database goes beside this read's: whose end this is is checked.
  if (others) {
    CheckEnd(*read, result);
    return true;
  }
  RunDone(*read, result);
  return true;
}

bool CAllReadersRead::IsReadProcess(EProcessType type) const
{
  if (m_kind == Database::Users)
    return type == ptCollectingUsers;
  return type == ptCollectingEvents || type == ptSearchingEvents;
}

int& CAllReadersRead::OpenRuns(IDispatch* database)
{
  for (auto& [known, open] : m_open)
    if (known.IsEqualObject(database))
      return open;
  m_open.emplace_back(database, 0);
  return m_open.back().second;
}

void CAllReadersRead::Started(EProcessType type, IDispatch* source)
{
  if (source && IsReadProcess(type))
    ++OpenRuns(source);
}

void CAllReadersRead::Info(EProcessType runType, IDispatch* source, ESubProcessType sub)
{
  const LONG value = static_cast<LONG>(sub);
  if ((value & sptItemMask) == sptItemFailed && (value & sptStatusMask) == 0 && source && IsReadProcess(runType)) {
    for (Read& read : m_reads)
      if (read.state == Read::State::Running && read.database.IsEqualObject(source))
        read.dropped = true;
    return;
  }
  // A run nested into the one going: its own type in the sub-type, with sptStarted or
  // sptFinished.
  const auto type = static_cast<EProcessType>(value & ~static_cast<LONG>(sptStatusMask));
  if (!source || !IsReadProcess(type))
    return;
  if ((value & sptStatusMask) == sptStarted) {
    ++OpenRuns(source);
  } else if ((value & sptStatusMask) == sptFinished) {
    int& open = OpenRuns(source);
    open = std::max(0, open - 1);
  }
}

void CAllReadersRead::RunDone(Read& read, HRESULT result)
{
  // Cancelled without this read asking (a pane that left the database, a script): what it
  // read is not the whole list, so it is read again.
  constexpr int kRestarts = 2;
  if (result == S_FALSE && read.restarts < kRestarts) {
    ++read.restarts;
    ReadAgain(read);
    return;
  }
  EndRead(read, result == S_FALSE ? E_ABORT : result);
}

void CAllReadersRead::ReadAgain(Read& read)
{
  read.state = Read::State::Waiting;
  AwaitEnd(read.database);
}

quarn::shell::CBackgroundCall& CAllReadersRead::FreeWait()
{
  auto call = std::find_if(m_waits.begin(), m_waits.end(), [](const auto& w) { return !w->IsRunning(); });
  if (call != m_waits.end())
    return **call;
  m_waits.push_back(std::make_unique<quarn::shell::CBackgroundCall>());
  return *m_waits.back();
}

void CAllReadersRead::CheckEnd(Read& read, HRESULT result)
{
  read.checking = true;
  read.checked = result;
  read.endsSince = 0;
  const Database kind = m_kind;
  CComPtr<IDispatch> held(read.database);
  CAllReadersRead* self = this;  // the result runs only while the call, which this owns, lives
  // The cancel waits (up to its time-out) for the database's worker to end: one that fired
  // its end ends at once, and its last events are in before the result runs here.
  const bool started = FreeWait().Start([kind, held, self]() -> quarn::shell::CBackgroundCall::Done {
    bool going = false;
    if (kind == Database::Users) {
      if (CComQIPtr<IUserDatabase> users{held}) {
        users->CancelCollectingUsers();
        ECollectingStatus status = csUnknown;
        going = SUCCEEDED(users->get_IsCollectingUsers(&status)) && status == csBusy;
      }
    } else if (CComQIPtr<IEventDatabase> events{held}) {
      events->CancelSearch();
      events->CancelCollectingEvents();
      ECollectingStatus collecting = csUnknown;
      ESearchStatus searching = ssNoSearchResults;
      going = (SUCCEEDED(events->get_IsCollectingEvents(&collecting)) && collecting == csBusy) ||
              (SUCCEEDED(events->get_SearchStatus(&searching)) && searching == ssSearchingEvents);
    }
    return [self, held, going] { self->CheckedEnd(held, going); };
  });
  if (!started) {
    // No worker to be had: not known whose end it was, so the database is read again.
    read.checking = false;
    ReadAgain(read);
  }
}

void CAllReadersRead::CheckedEnd(const CComPtr<IDispatch>& database, bool stillGoing)
{
  auto read = std::find_if(m_reads.begin(), m_reads.end(), [&](const Read& r) {
    return r.checking && r.state == Read::State::Running && r.database.IsEqualObject(database);
  });
  if (read == m_reads.end())
    return;  // a new pass began meanwhile
  read->checking = false;
  if (stillGoing) {
    // Another run's end: this read's run goes on (cancelled now: it ends so and is read again).
    return;
  }
  if (read->endsSince == 0) {
    RunDone(*read, read->checked);
  } else {
    // Two ends, one of them this read's: which is not known, so the list is read again.
    constexpr int kUnknownEnds = 5;
    if (++read->unknown < kUnknownEnds)
      ReadAgain(*read);
    else
      EndRead(*read, E_COMMANDINPROGRESS);
  }
  Changed();
}

bool CAllReadersRead::IsStale(IDispatch* source) const
{
  if (!source)
    return false;
  if (IsEnding(source))
    return true;
  return std::any_of(m_reads.begin(), m_reads.end(), [&](const Read& r) {
    return (r.state == Read::State::Waiting || r.state == Read::State::Launching) && r.database.IsEqualObject(source);
  });
}

bool CAllReadersRead::IsEnding(IDispatch* database) const
{
  return std::any_of(m_ending.begin(), m_ending.end(),
                     [&](const CComPtr<IDispatch>& ending) { return ending.IsEqualObject(database); });
}

void CAllReadersRead::AwaitEnd(IDispatch* database)
{
  if (!database || IsEnding(database))
    return;  // a worker waits for it already; its end starts this pass's reads too
  m_ending.emplace_back(database);
  quarn::shell::CBackgroundCall& call = FreeWait();
  const Database kind = m_kind;
  CComPtr<IDispatch> held(database);
  // The cancel waits there (up to its time-out) for the database's worker to end; a worker
  // that had ended already is not waited for.
  CAllReadersRead* self = this;  // the result runs only while the call, which this owns, lives
  const bool started = call.Start([kind, held, self]() -> quarn::shell::CBackgroundCall::Done {
    if (kind == Database::Users) {
      if (CComQIPtr<IUserDatabase> users{held})
        users->CancelCollectingUsers();
    } else if (CComQIPtr<IEventDatabase> events{held}) {
      events->CancelSearch();
      events->CancelCollectingEvents();
    }
    return [self, held] { self->RunEnded(held); };
  });
  if (!started) {
    // No worker to be had: the start is made again from the event loop, and refused until
    // the run ended by itself (at most kRefusals times).
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive = std::weak_ptr<int>(m_alive), this, held] {
          if (!alive.expired())
            RunEnded(held);
        },
        Qt::QueuedConnection);
  }
}

void CAllReadersRead::RunEnded(const CComPtr<IDispatch>& database)
{
  std::erase_if(m_ending, [&](const CComPtr<IDispatch>& ending) { return ending.IsEqualObject(database); });
  // Every read of this pass waiting for the database is started (a wait begun in an earlier
  // pass serves this one too).
  bool any = false;
  for (size_t at = 0; at < m_reads.size(); ++at)
    if (m_reads[at].state == Read::State::Waiting && m_reads[at].database.IsEqualObject(database)) {
      LaunchRead(at);
      any = true;
    }
  if (any)
    Changed();
}

void CAllReadersRead::Changed()
{
  if (m_changed)
    m_changed();
}

void CAllReadersRead::EndRead(Read& read, HRESULT result)
{
  read.state = Read::State::Ended;
  read.result = result;
  if (FAILED(result))
    NoteNotRead(read.name, ReaderFailureOf(result));
}

int CAllReadersRead::Running() const
{
  return static_cast<int>(
      std::count_if(m_reads.begin(), m_reads.end(), [](const Read& r) { return r.state != Read::State::Ended; }));
}

std::vector<CComPtr<IDispatch>> CAllReadersRead::ReadDatabases() const
{
  std::vector<CComPtr<IDispatch>> databases;
  for (const Read& read : m_reads)
    if (read.state == Read::State::Ended && SUCCEEDED(read.result) && read.database)
      databases.push_back(read.database);
  return databases;
}

bool CAllReadersRead::AnyReadFailed() const
{
  return FAILED(ReadFailure());
}

HRESULT CAllReadersRead::ReadFailure() const
{
  for (const Read& read : m_reads)
    if (read.state == Read::State::Ended && FAILED(read.result))
      return read.result;
  return S_OK;
}

const QString* CAllReadersRead::ReadName(IUnknown* database) const
{
  if (!database)
    return nullptr;
  // The same pointer first: a list of many records asks for each.
  for (const Read& read : m_reads)
    if (read.database.p == database)
      return &read.name;
  for (const Read& read : m_reads)
    if (read.database.IsEqualObject(database))
      return &read.name;
  return nullptr;
}

void CAllReadersRead::NoteNotRead(const QString& name, ReaderFailure cause)
{
  m_unasked.Add(cause, name.toStdU16String());
  m_unread.Add(cause, name.toStdU16String());
}

QString CAllReadersRead::UnreadText(UINT noAnswer, UINT notLoggedOn, UINT codeRefused) const
{
  // One sentence a cause; only silent readers are told to have their connection checked.
  const bool users = m_kind == Database::Users;
  QStringList sentences;
  const std::pair<ReaderFailure, UINT> parts[] = {
      {ReaderFailure::NotLoggedOn, notLoggedOn},
      {ReaderFailure::CodeRefused, codeRefused},
      {ReaderFailure::NoAnswer, noAnswer},
      {ReaderFailure::Failed, users ? text::kUsersFailed : text::kEventsFailed},
      {ReaderFailure::Busy, users ? text::kUsersBusy : text::kEventsBusy}};
  for (const auto& [cause, id] : parts)
    if (const std::u16string names = m_unread.Names(cause); !names.empty())
      sentences << quarn::shell::ResourceString(id, names);
  return sentences.join(QLatin1Char('\n'));
}

QString CAllReadersRead::DroppedText(UINT id) const
{
  std::u16string names;
  for (const Read& read : m_reads)
    if (read.dropped)
      names += (names.empty() ? u"" : u", ") + read.name.toStdU16String();
  return names.empty() ? QString() : quarn::shell::ResourceString(id, names);
}

CAllReadersRead::Again CAllReadersRead::AskToReadAgain(quarn::shell::IMessageBoxService* messages, QWidget* owner)
{
  if (m_unasked.Empty() && !m_incomplete)
    return Again::No;
  const CReaderFailures unasked = m_unasked;
  m_unasked.Clear();
  m_incomplete = false;
  if (!messages)
    return Again::No;
  using quarn::shell::MessageAnswer;
  using quarn::shell::MessageButtons;
  using quarn::shell::MessageIcon;
  // The reader names go in as arguments of the texts, never as their format.
  if (unasked.Has(ReaderFailure::NotLoggedOn) || unasked.Has(ReaderFailure::CodeRefused)) {
    if (quarn::shell::ShowResourceMessage(*messages, owner, text::kLogOnUnreadQuestion, MessageIcon::Warning,
                                          MessageButtons::YesNo, unasked.Lines()) != MessageAnswer::Yes)
      return Again::No;
    m_dialogNext = true;
    return Again::LogOn;
  }
  // Each reader under its cause, as the question before it said.
  return quarn::shell::ShowResourceMessage(*messages, owner, text::kFailedToCollectAll, MessageIcon::Warning,
                                           MessageButtons::YesNo, unasked.Lines()) == MessageAnswer::Yes
             ? Again::Read
             : Again::No;
}

}  // namespace quarn::panes
