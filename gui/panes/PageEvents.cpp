// The events pane: reading the readers' event logs, the list, its commands and settings.
#include "PageEvents.h"

#include "PaneTextIds.h"

#include "EmptyListText.h"
#include "RecordList.h"

#include "CollectionExport.h"
#include "PanePrint.h"

#include "AppContext.h"
#include "BackgroundCall.h"
#include "BstrText.h"
#include "CommandIds.h"
#include "DialogLauncher.h"
#include "FrameServices.h"
#include "LocaleService.h"
#include "MessageBoxService.h"
#include "ReaderInfo.h"
#include "ReaderLogon.h"
#include "ResourceText.h"
#include "ShellHelpers.h"
#include "UserInfo.h"

#include "gui/controls/SettingsKeys.h"
#include "gui/shell/frame/CommandTable.h"
#include "platform/registry/Registry.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace quarn::shell;
using namespace quarn::panes::text;
using quarn::panes::CAllReadersRead;

namespace {

// Texts.
constexpr UINT kEventIcons = 347;

constexpr ESearchFlags kSearchFlags = static_cast<ESearchFlags>(sfSearchAsync | sfClearResults | sfSearchResults2);

// The row icon of an event.
int IconOf(EEventClass eventClass, LONG id)
{
  switch (eventClass) {
  case ecSecurity:
    if (id == 0 || id == 14)
      return 4;
    if (id == 1 || id == 5 || id == 6 || id == 13 || (id >= 17 && id <= 22))
      return 5;
    if (id >= 8 && id <= 10)
      return 7;
    return 1;
  case ecStatus:
    return 2;
  case ecUserDefined:
    return 3;
  default:
    return 0;
  }
}

// A text with its conversions shown as "x", then "y": the heading of an event text's group.
// The text is never used as a format.
QString PlaceholderText(const std::u16string_view text)
{
  QString out;
  int n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') {
      out += QChar(text[i]);
      continue;
    }
    size_t j = i + 1;
    if (j < text.size() && text[j] == u'%') {
      out += u'%';
      i = j;
      continue;
    }
    while (j < text.size() && std::u16string_view(u"-+ #0123456789.lhIw").find(text[j]) != std::u16string_view::npos)
      ++j;
    out += n++ == 0 ? u'x' : u'y';
    i = j < text.size() ? j : text.size() - 1;
  }
  return out;
}

// 00:00 of an automation date's day.
DATE Midnight(DATE date)
{
  return std::floor(date);
}

}  // namespace

// ---- the list window ----------------------------------------------------------------------

CEventsListView::CEventsListView(CPageEvents& pane, QWidget* parent) : QTreeView(parent), m_pane(pane)
{
  quarn::panes::SetUpRecordList(*this);
  header()->setStretchLastSection(true);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void CEventsListView::paintEvent(QPaintEvent* event)
{
  if (!PaintEmptyListText(*this, m_pane.EmptyListText()))
    QTreeView::paintEvent(event);
}

void CEventsListView::keyPressEvent(QKeyEvent* event)
{
  if (event->key() == Qt::Key_Delete) {
    if (m_pane.QueryCommand(pcDelete, 0, 0))
      m_pane.DoCommand(pcDelete, {}, 0);
    return;
  }
  QTreeView::keyPressEvent(event);
}

void CEventsListView::contextMenuEvent(QContextMenuEvent* event)
{
  m_pane.ShowContextMenu(event->globalPos());
}

void CEventsListView::mouseDoubleClickEvent(QMouseEvent* event)
{
  QTreeView::mouseDoubleClickEvent(event);
  const int record = m_pane.Model().RecordOf(indexAt(event->position().toPoint()));
  if (record >= 0)
    m_pane.OpenUserWizard(record);
}

// ---- the pane -------------------------------------------------------------------------------

CPageEvents::CPageEvents(AppContext& context, bool allReaders, int eventClass)
  : m_context(context), m_allReaders(allReaders), m_eventClass(eventClass), m_now(CurrentLocalDate)
{
  m_model.SetDateFormatter([this](DATE date) { return FormatDate(date); });
  m_autoRead.setObjectName(QStringLiteral("AutoReadEvents"));
  connect(&m_autoRead, &QTimer::timeout, this, [this] {
    if (m_view && m_view->isVisible())
      ReadEvents(true);
  });
  m_read.OnChange([this] { ReadsChanged(); });
}

CPageEvents::~CPageEvents()
{
  m_autoRead.stop();
  // A worker still asking the readers goes on without the pane; its result is dropped, as
  // is a clear's.
  m_read.Drop();
  CBackgroundCall::Leave(std::move(m_clearCall));
  UnadviseAll();
  m_model.Clear();
  delete m_view.data();
}

bool CPageEvents::Create(QWidget* parent, int)
{
  if (m_view)
    return true;
  m_view = new CEventsListView(*this, parent);
  m_hWnd = m_view;
  m_view->setObjectName(QStringLiteral("EventsList"));
  m_model.SetHeaders({ResourceString(kColumnDate), ResourceString(kColumnReaders), ResourceString(kColumnName),
                      ResourceString(kColumnDescription)});
  QList<QPixmap> icons;
  LoadImageListBitmap(&icons, kEventIcons, 16);
  m_model.SetIcons(icons);
  m_view->setModel(&m_model);
  m_view->setColumnWidth(CEventsModel::colDate, 180);
  m_view->setColumnWidth(CEventsModel::colReader, 0);
  m_view->setColumnWidth(CEventsModel::colHolder, 0);
  m_view->setColumnWidth(CEventsModel::colDescription, 500);
  connect(m_view->header(), &QHeaderView::sectionClicked, this, &CPageEvents::OnHeaderClicked);
  connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (m_listReady)
      UpdateTaskPane();
  });
  return true;
}

int CPageEvents::CollectOption() const
{
  return m_context.options ? static_cast<int>(m_context.options->CollectEventsOption) : 2;
}

QString CPageEvents::FormatDate(DATE date) const
{
  const QDateTime when = DateToDateTime(date);
  if (!when.isValid())
    return {};
  QString dateFormat = m_context.locale ? m_context.locale->ShortDateFormat()
                                        : QLocale().dateFormat(QLocale::ShortFormat);
  QString timeFormat = m_context.locale ? m_context.locale->TimeFormat() : QLocale().timeFormat(QLocale::ShortFormat);
  // Events are logged to the second: a time format without seconds gets them.
  if (!timeFormat.contains(u's') && timeFormat.contains(QStringLiteral("mm")))
    timeFormat.replace(QStringLiteral("mm"), QStringLiteral("mm:ss"));
  return QLocale().toString(when.date(), dateFormat) + u' ' + QLocale().toString(when.time(), timeFormat);
}

ReaderLogonContext CPageEvents::LogonContext() const
{
  ReaderLogonContext logon;
  logon.level = m_context.AccountLevel();
  logon.synchronizeClock = m_context.options && m_context.options->SynchronizeClock;
  logon.launcher = m_context.launcher;
  logon.owner = m_view;
  logon.currentReader = m_context.currentReader;
  return logon;
}

void CPageEvents::SetStatus(int pane, const QString& text)
{
  if (m_context.frame)
    m_context.frame->SetStatusText(pane, text);
}

void CPageEvents::SetWaitCursor(bool wait)
{
  if (!m_view)
    return;
  if (wait)
    m_view->viewport()->setCursor(Qt::WaitCursor);
  else
    m_view->viewport()->unsetCursor();
}

void CPageEvents::LoadSettings()
{
  CRegistry key;
  if (key.Open(HKEY_CURRENT_USER, quarn::settings::kSettingsKey, CRegistry::OpenCreate) != ERROR_SUCCESS)
    return;
  DWORD value = 0;
  if (key.QueryDWORD(u"PageEvents.SortColumn", value) != ERROR_SUCCESS)
    m_sortColumn = 0;
  else if (value != kSortNone && value < 6)
    m_sortColumn = static_cast<int>(value);
  value = 0;
  m_ascending = key.QueryDWORD(u"PageEvents.SortAscending", value) == ERROR_SUCCESS && value == 1;
  value = 1;
  m_grouping = key.QueryDWORD(u"Grouping", value) != ERROR_SUCCESS || value == 1;
}

void CPageEvents::SaveSettings()
{
  CRegistry key;
  if (key.Open(HKEY_CURRENT_USER, quarn::settings::kSettingsKey, CRegistry::OpenCreate) != ERROR_SUCCESS)
    return;
  key.SetDWORD(u"PageEvents.SortColumn", static_cast<DWORD>(m_sortColumn));
  key.SetDWORD(u"PageEvents.SortAscending", m_ascending ? 1 : 0);
  key.SetDWORD(u"Grouping", m_grouping ? 1 : 0);
}

void CPageEvents::FitDateColumn()
{
  if (!m_view)
    return;
  // At least wide enough for a date and time of the user's formats beside the icon.
  const int dateWidth = m_view->fontMetrics().horizontalAdvance(FormatDate(36887.957627)) +  // 28.12.2000 22:58:59
                        m_view->iconSize().width() + m_view->indentation() + 32;             // margins and spacing
  m_view->setColumnWidth(CEventsModel::colDate, std::max(180, dateWidth));
}

void CPageEvents::ApplyColumnWidths()
{
  if (!m_view)
    return;
  FitDateColumn();
  m_view->setColumnWidth(CEventsModel::colReader, m_allReaders ? 120 : 0);
  m_view->setColumnWidth(CEventsModel::colHolder, m_eventClass == kSecurityEvents ? 120 : 0);
  m_view->setColumnHidden(CEventsModel::colReader, !m_allReaders);
  m_view->setColumnHidden(CEventsModel::colHolder, m_eventClass != kSecurityEvents);
}

bool CPageEvents::Activate()
{
  if (m_view)
    m_view->resizeColumnToContents(CEventsModel::colDescription);
  LoadSettings();
  if (m_allReaders) {
    if (m_sortColumn == kSortNone)
      m_sortColumn = 1;
  } else {
    if (m_sortColumn == kSortNone && m_eventClass == kSecurityEvents)
      m_sortColumn = 2;
    else if (m_sortColumn == 1)
      m_sortColumn = kSortNone;
  }
  if (m_eventClass != kSecurityEvents && m_sortColumn == 2)
    m_sortColumn = kSortNone;
  ApplyColumnWidths();

  if (m_allReaders) {
    // The readers are listed and asked on a worker; the rest follows in ActivateAll.
    if (IsSurveying())
      return true;
    // What the last view listed goes at once: the list tells that its readers are read.
    m_model.Clear();
    m_reading = true;
    SetWaitCursor(true);
    // The readers that are not logged on are logged on first, asking for their codes.
    m_read.SurveyAll(m_context.api, LogonContext(), true, [this](std::vector<Facts>& facts) { AdviseAndRead(facts); });
    return true;
  }

  bool taken = false;
  if (m_context.currentReader && m_pending == 0 && !m_database) {
    IProximityReader* reader = m_context.currentReader->GetReader();
    if (reader && SUCCEEDED(reader->get_EventDatabase(&m_database)) && m_database)
      taken = true;
  }
  UpdateTaskPane();
  if (m_database) {
    Advise(m_database, m_database.p);
    if (m_view)
      m_view->setEnabled(true);
    ReadEvents(true);
  } else if (m_view) {
    m_view->setEnabled(false);
  }
  return taken;
}

void CPageEvents::AdviseAndRead(std::vector<Facts>& facts)
{
  m_reading = false;
  SetWaitCursor(false);
  int advised = 0;
  bool readers = false;
  for (Facts& f : facts) {
    readers = readers || f.reader;
    CComQIPtr<IEventDatabase> database = f.Events();
    if (!f.reader || !f.loggedOn || !database)
      continue;
    if (Advise(database, database.p) == S_OK)
      m_advised.push_back(database);
    ++advised;
  }
  UpdateTaskPane();
  // Readers none of whose databases could be had are still read, so that they are named:
  // the pane is not left as a list of no events.
  if (m_view)
    m_view->setEnabled(advised > 0 || readers);
  const auto [start, end] = ReadRange();
  if (BeginRead())
    ReadLoggedOn(facts, false, start, end);
}

bool CPageEvents::IsSurveying() const
{
  return m_read.IsSurveying();
}

bool CPageEvents::Deactivate(int)
{
  m_autoRead.stop();
  m_read.Drop();
  SaveSettings();
  if (m_context.frame) {
    m_context.frame->GetStatusProgressBar().Hide();
    m_context.frame->SetStatusText(spCount, QString());
    m_context.frame->SetStatusText(spMain, ResourceString(kReady));
  }
  if (m_allReaders) {
    UnadviseAll();
    m_advised.clear();
  } else if (m_database) {
    Unadvise(m_database, m_database.p);
    m_database.Release();
  }
  // The reads still running are cancelled on workers, which wait there for their ends: the
  // next read of a database starts only then, and nothing of theirs reaches this pane.
  // A read cut off here never reports to this pane again: the next activation starts anew.
  m_pending = 0;
  m_reading = false;
  ++m_readSerial;
  m_read.Begin();
  SetWaitCursor(false);
  return true;
}

std::pair<DATE, DATE> CPageEvents::ReadRange() const
{
  const DATE end = m_now ? m_now() : CurrentLocalDate();
  const DATE today = Midnight(end);
  switch (CollectOption()) {
  case 1:
    return {today, end};
  case 2:
    return {today - 1, end};
  case 3:
    return {today - 2, end};
  case 4:
    return {today - 7, end};
  default:
    return {0, end};
  }
}

bool CPageEvents::ReadEvents(bool storedLogon)
{
  // A read whose readers are still being asked is not started again, nor one while the log
  // is cleared (the clear's end reads again).
  if (IsSurveying() || IsClearing())
    return false;
  const auto [start, end] = ReadRange();
  if (!BeginRead())
    return false;
  if (m_allReaders) {
    // With storedLogon the readers not logged on are logged on first (with their stored codes,
    // or the dialog).
    m_read.SurveyAll(
        m_context.api, LogonContext(), storedLogon,
        [this, storedLogon, start, end](std::vector<Facts>& facts) { ReadLoggedOn(facts, storedLogon, start, end); });
    return true;
  }

  if (!m_database) {
    FinishReading(S_OK);
    return false;
  }
  // The count of records (for the progress) is a reader command.
  CComPtr<IEventDatabase> database = m_database;
  m_read.Surveys().Start(
      [database] { return CAllReadersRead::SurveyDatabase(CAllReadersRead::Database::Events, nullptr, database); },
      [this, start, end](std::vector<Facts>& facts) {
        if (!m_database || !facts[0].database.IsEqualObject(m_database)) {
          FinishReading(S_OK);
          return;
        }
        m_expected = facts[0].count;
        m_expectedKnown = SUCCEEDED(facts[0].countResult);
        UpdateTaskPane();
        const QString name = m_context.currentReader ? QString::fromStdU16String(m_context.currentReader->GetName())
                                                     : QString();
        m_read.Follow(m_database, name, [this, start, end](IDispatch* database) {
          return StartReading(CComQIPtr<IEventDatabase>(database), start, end);
        });
        m_pending = m_read.Running();
        if (m_pending <= 0)
          FinishReading(m_read.ReadFailure());
      });
  return true;
}

bool CPageEvents::BeginRead()
{
  ++m_readSerial;
  m_pending = 0;
  m_read.Begin();
  m_model.Clear();
  if (!m_view || !m_view->isEnabled())
    return false;
  m_emptyMessage.clear();
  SetStatus(spMain, ResourceString(kRetrievingEvents));
  if (m_context.frame) {
    IStatusProgress& bar = m_context.frame->GetStatusProgressBar();
    bar.Show(true);
    bar.SetRange(0, 100, 1);
  }
  m_autoRead.stop();
  m_found = m_progress = m_expected = 0;
  m_expectedKnown = false;
  m_reading = true;
  SetWaitCursor(true);
  return true;
}

void CPageEvents::ReadLoggedOn(std::vector<Facts>& facts, bool storedLogon, DATE start, DATE end)
{
  m_read.Pass(
      facts,
      [&](Facts& f) {
        CComQIPtr<IEventDatabase> database = f.Events();
        // Every database read is advised, so that its end always counts.
        if (Advise(database, database.p) == S_OK)
          m_advised.push_back(database);
        m_expected += f.count;
        return S_OK;
      },
      [this, start, end](IDispatch* database) {
        return StartReading(CComQIPtr<IEventDatabase>(database), start, end);
      });
  m_pending = m_read.Running();
  // A logon the operator asked for logs the readers on (with the dialog) whatever this read did.
  const int serial = m_readSerial;
  const auto again = m_read.AskToReadAgain(m_context.messageBox, m_view);
  if (serial != m_readSerial)
    return;  // the pane was left or began another read under the question: that one owns it
  if (again != CAllReadersRead::Again::No) {
    ReadEvents(storedLogon || again == CAllReadersRead::Again::LogOn);
    return;
  }
  if (m_pending <= 0 && m_reading)
    FinishReading(S_OK);
}

HRESULT CPageEvents::StartReading(IEventDatabase* database, DATE start, DATE end)
{
  if (m_view)
    m_view->viewport()->repaint();
  const int option = CollectOption();
  if (option >= 1 && option <= 4) {
    CComVariant from;
    from.vt = VT_DATE;
    from.date = start;
    CComVariant to;
    to.vt = VT_DATE;
    to.date = end;
    VARIANT_BOOL started = VARIANT_FALSE;
    return database->SearchEvents(kSearchFlags, CComVariant(), CComVariant(), from, to, VARIANT_TRUE, &started);
  }
  LONG events = 0;
  return database->CollectEvents(VARIANT_TRUE, -1, VARIANT_TRUE, &events);
}

HRESULT CPageEvents::OnProcessStarted(EProcessType type, IDispatch* source)
{
  m_read.Started(type, source);  // every run of a database counts: its end may be ambiguous
  return S_OK;
}

HRESULT CPageEvents::OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT&)
{
  m_read.Info(type, source, subType);
  if ((type != ptCollectingEvents && type != ptSearchingEvents) || (subType & sptItemMask) != sptItemFound)
    return S_OK;
  // A run this read does not follow (one let go, still ending) shows no progress of it.
  if (!m_reading || !m_context.frame || m_read.IsStale(source))
    return S_OK;
  ++m_found;
  ++m_progress;
  const long total = m_expected > 0 ? m_expected : 1;
  m_context.frame->GetStatusProgressBar().SetPos(
      static_cast<int>(std::min<long long>(100, m_progress * 100LL / total)));
  return S_OK;
}

HRESULT CPageEvents::OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result)
{
  if (type != ptCollectingEvents && type != ptSearchingEvents)
    return S_OK;
  // Only the end of the run this read started counts; a failure names its reader. Every end
  // is told to the read, which counts the runs of each database.
  if (m_read.Ended(source, result) && m_reading)
    ReadsChanged();
  return S_OK;
}

void CPageEvents::ReadsChanged()
{
  const bool reading = m_pending > 0;
  m_pending = m_read.Running();
  if (reading && m_pending <= 0 && m_reading)
    FinishReading(m_allReaders ? S_OK : m_read.ReadFailure());
}

void CPageEvents::FinishReading(HRESULT result)
{
  m_reading = false;
  m_pending = 0;
  SetWaitCursor(false);
  if (m_context.frame) {
    m_context.frame->GetStatusProgressBar().Hide();
    // A list without some of its readers names them under their causes, whatever it shows, and
    // so does one that lacks events a full log dropped before they were read.
    QStringList told;
    for (const QString& text : {m_read.UnreadText(kEventsNotRead, kEventsNotLoggedOn, kEventsCodeRefused),
                                m_read.DroppedText(kEventsDroppedUnread)})
      if (!text.isEmpty())
        told << QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    m_context.frame->SetStatusText(spMain, told.isEmpty() ? ResourceString(kReady) : told.join(QLatin1Char(' ')));
    m_context.frame->SetStatusText(spCount, QString());
  }
  if (m_allReaders) {
    // Every reader's read counts: the failed ones are named, the others' rows shown. The
    // readers not read count, too: a list without a reader read is no list of "no events".
    if (!m_read.AnyUnread() || !m_read.ReadDatabases().empty())
      FillFromCollection(CollectShownEvents(true));
    if (m_read.AnyUnread() && m_model.RowCount() == 0) {
      m_emptyMessage = m_read.UnreadText(kEventsNotRead, kEventsNotLoggedOn, kEventsCodeRefused);
      SetStatus(spCount, ResourceString(kCountNotRead));
    }
    UpdateTaskPane();
    StartAutoRead();
    if (m_view)
      m_view->viewport()->update();
    if (m_read.AskToReadAgain(m_context.messageBox, m_view) != CAllReadersRead::Again::No)
      ReadEvents(true);
    return;
  }
  if (result == S_FALSE && m_database) {
    Unadvise(m_database, m_database.p);
    m_database.Release();
  }
  // A failed read names its reader under its cause, so that it is never taken for an empty
  // log, nor a refusal for a line to check.
  if (FAILED(result)) {
    const std::u16string name = m_context.currentReader ? m_context.currentReader->GetName() : std::u16string();
    m_read.NoteNotRead(QString::fromStdU16String(name), ReaderFailureOf(result));
    m_emptyMessage = name.empty() ? ResourceString(kErrorRetrievingEvents)
                                  : m_read.UnreadText(kEventsNotRead, kEventsNotLoggedOn, kEventsCodeRefused);
    SetStatus(spCount, ResourceString(kCountNotRead));
  } else
    FillFromCollection(CollectShownEvents(false));
  UpdateTaskPane();
  StartAutoRead();
  if (m_view)
    m_view->viewport()->update();
}

void CPageEvents::StartAutoRead()
{
  const DWORD interval = m_context.options ? m_context.options->AutoReadEvents : 0;
  if (interval > 0)
    m_autoRead.start(static_cast<int>(std::min<DWORD>(interval, 0x7FFFFFFF)));
}

bool CPageEvents::KeepsClass(EEventClass eventClass) const
{
  switch (m_eventClass) {
  case kAllEvents:
    return true;
  case kSecurityEvents:
    return eventClass == ecSecurity;
  case kConfigurationEvents:
    return eventClass == ecConfiguration || eventClass == ecStatus;
  default:
    return false;
  }
}

CComPtr<ICollection> CPageEvents::NewCollection() const
{
  CComPtr<ICollection> collection;
  CoCreateInstance(CLSID_Collection, nullptr, CLSCTX_INPROC_SERVER, IID_ICollection,
                   reinterpret_cast<void**>(&collection));
  return collection;
}

CComPtr<ICollection> CPageEvents::CollectShownEvents(bool sorted)
{
  const bool search = CollectOption() >= 1 && CollectOption() <= 4;
  auto eventsOf = [&](IEventDatabase* database) {
    CComPtr<ICollection> events;
    if (search)
      database->GetSearchResults(sfSearchResults2, &events);
    else
      database->get_Events(&events);
    return events;
  };
  std::vector<CComPtr<ICollection>> sources;
  if (m_allReaders) {
    // Only the readers whose read ended well and whose session still serves the account are
    // merged.
    for (const CComPtr<IDispatch>& read : m_read.ReadDatabases()) {
      CComQIPtr<IEventDatabase> database{read};
      CComPtr<IProximityReader> reader;
      if (!database || FAILED(database->get_Reader(&reader)) || !IsLoggedOnAtLevel(reader, LogonContext().level))
        continue;
      if (CComPtr<ICollection> events = eventsOf(database))
        sources.push_back(events);
    }
  } else if (m_database) {
    if (CComPtr<ICollection> events = eventsOf(m_database))
      sources.push_back(events);
  }
  CComPtr<ICollection> shown = NewCollection();
  if (!shown)
    return shown;
  for (const auto& source : sources) {
    if (m_eventClass == kAllEvents) {
      shown->Merge(source);
      continue;
    }
    CComVariant item;
    for (HRESULT hr = source->get_FirstItem(&item); hr == S_OK; hr = source->get_NextItem(&item)) {
      CComPtr<IEvent> event = CComQIPtr<IEvent>(item.vt == VT_DISPATCH ? item.pdispVal : nullptr);
      EEventClass eventClass = ecUnknown;
      if (event && FAILED(event->get_Class(&eventClass)))
        eventClass = ecUnknown;
      if (event && KeepsClass(eventClass))
        shown->Add(item);
      item.Clear();
    }
  }
  if (sorted) {
    CComPtr<ICollection> ordered;
    if (SUCCEEDED(shown->Sort(VARIANT_FALSE, CComVariant(u"Date"), &ordered)) && ordered)
      return ordered;
  }
  return shown;
}

void CPageEvents::FillFromCollection(ICollection* events)
{
  m_listReady = false;
  std::vector<EventRecord> records;
  LONG count = 0;
  if (events)
    events->get_Count(&count);
  records.reserve(static_cast<size_t>(std::max<LONG>(count, 0)));
  // Reader names by database: the names the read took of its readers (asking the API again
  // could wait on the line for a reader without a name).
  auto readerNameOf = [&](IEvent* event) {
    CComPtr<IEventDatabase> database;
    if (FAILED(event->get_EventDatabase(&database)) || !database)
      return QString();
    const QString* name = m_read.ReadName(database);
    return name ? name->left(25) : QString();
  };
  if (events) {
    CComVariant item;
    for (HRESULT hr = events->get_FirstItem(&item); hr == S_OK; hr = events->get_NextItem(&item)) {
      CComPtr<IEvent> event = CComQIPtr<IEvent>(item.vt == VT_DISPATCH ? item.pdispVal : nullptr);
      item.Clear();
      if (!event)
        continue;
      EventRecord record;
      if (FAILED(event->get_Class(&record.eventClass)))
        record.eventClass = ecUnknown;
      if (!KeepsClass(record.eventClass))
        continue;
      event->get_Date(&record.date);
      event->get_ID(&record.id);
      event->get_DataType(&record.dataType);
      CComBSTR description;
      event->get_Description(&description);
      record.description = FromBstr(description);
      record.icon = IconOf(record.eventClass, record.id);
      if (m_allReaders)
        record.reader = readerNameOf(event);
      if (m_eventClass == kSecurityEvents && record.dataType == edUser) {
        CComPtr<IUser> user;
        CComBSTR name;
        if (SUCCEEDED(event->get_User(&user)) && user)
          user->get_Name(&name);
        record.holder = FromBstr(name).left(25);
      }
      record.event = std::move(event);
      records.push_back(std::move(record));
    }
  }
  // Rows go in at the top: the list starts in the reverse order of the collection.
  std::reverse(records.begin(), records.end());
  m_model.SetRecords(std::move(records));
  m_listReady = true;
  SortAndGroup();
  SetStatus(spCount,
            quarn::shell::CountText(kNumberOfEvents, kNumberOfEventsOne, static_cast<LONG>(m_model.RowCount())));
}

void CPageEvents::SortAndGroup()
{
  m_listReady = false;
  if (m_view)
    m_view->setUpdatesEnabled(false);
  const auto& records = m_model.Records();
  std::vector<int> order(m_model.Order());
  const int column = m_sortColumn == kSortNone ? 0 : m_sortColumn;
  const bool ascending = m_ascending;
  auto text = [&](const EventRecord& r) -> const QString& {
    return column == 1 ? r.reader : column == 2 ? r.holder : r.description;
  };
  if (column == 0) {
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      const DATE x = records[static_cast<size_t>(a)].date;
      const DATE y = records[static_cast<size_t>(b)].date;
      return ascending ? x < y : x > y;
    });
  } else if (column <= 3) {
    // By the texts' ranks (case-sensitive order), counted out: rows of one text keep their
    // order in the list, as a stable sort keeps them, without comparing a text per step.
    int ranks = 0;
    const std::vector<int>& rank = m_model.TextRanks(column, &ranks);
    std::vector<int> next(static_cast<size_t>(ranks) + 1, 0);
    const auto slot = [&](int row) {
      const int r = rank[static_cast<size_t>(row)];
      return static_cast<size_t>(ascending ? r : ranks - 1 - r);
    };
    for (int row : order)
      ++next[slot(row) + 1];
    std::partial_sum(next.begin(), next.end(), next.begin());
    std::vector<int> sorted(order.size());
    for (int row : order)
      sorted[static_cast<size_t>(next[slot(row)]++)] = row;
    order = std::move(sorted);
  }

  std::vector<EventGroup> groups;
  if (m_grouping) {
    if (column == 0) {
      // Day groups, each new one before the ones made so far; the group of no day last.
      groups.push_back({ResourceString(kAlways), kSortNone, {}});
      std::vector<EventGroup> days;
      size_t i = 0;
      while (i < order.size()) {
        const DATE day = Midnight(records[static_cast<size_t>(order[i])].date);
        EventGroup group;
        const QDateTime when = DateToDateTime(day);
        const QString format = m_context.locale ? m_context.locale->LongDateFormat()
                                                : QLocale().dateFormat(QLocale::LongFormat);
        group.header = QLocale().toString(when.date(), format);
        group.id = static_cast<int>(days.size());
        // Sorted by date, a day's rows follow each other.
        for (; i < order.size() && Midnight(records[static_cast<size_t>(order[i])].date) == day; ++i)
          group.rows.push_back(order[i]);
        days.push_back(std::move(group));
      }
      std::reverse(days.begin(), days.end());
      days.push_back(std::move(groups.front()));
      groups = std::move(days);
    } else if (column == 1 || column == 2) {
      QHash<QString, size_t> groupOfText;
      for (int r : order) {
        const QString& key = text(records[static_cast<size_t>(r)]);
        auto found = groupOfText.find(key);
        if (found == groupOfText.end()) {
          found = groupOfText.insert(key, groups.size());
          groups.push_back({key.isEmpty() ? ResourceString(kOther) : key, static_cast<int>(groups.size()), {}});
        }
        groups[found.value()].rows.push_back(r);
      }
    } else if (column == 3) {
      // One group per event text, headed by the text with its conversions as "x" and "y";
      // events of an ID without a text go to a last group headed "other".
      std::vector<int> groupOfId(256, -1);
      for (UINT id = kEventTextBase; id <= kEventTextBase + 255; ++id) {
        const auto found = FindResourceText(id);
        if (!found)
          continue;
        groupOfId[id - kEventTextBase] = static_cast<int>(groups.size());
        groups.push_back({PlaceholderText(*found), static_cast<int>(id - kEventTextBase), {}});
      }
      int other = -1;
      for (int r : order) {
        const LONG id = records[static_cast<size_t>(r)].id;
        int g = id >= 0 && id < 256 ? groupOfId[static_cast<size_t>(id)] : -1;
        if (g < 0) {
          if (other < 0) {
            other = static_cast<int>(groups.size());
            groups.push_back({ResourceString(kOther), kSortNone, {}});
          }
          g = other;
        }
        groups[static_cast<size_t>(g)].rows.push_back(r);
      }
    }
  }
  const bool grouped = m_grouping && !groups.empty();
  m_model.SetLayout(std::move(order), std::move(groups), grouped);
  if (m_view) {
    // Only the group rows are expanded and spanned: the view keeps a persistent index for
    // each, so touching every event row would cost as much again per row.
    for (int g = 0; grouped && g < m_model.rowCount(); ++g) {
      m_view->setFirstColumnSpanned(g, QModelIndex(), true);
      m_view->expand(m_model.index(g, 0));
    }
    m_view->setRootIsDecorated(false);
    m_view->header()->setSortIndicatorShown(true);
    m_view->header()->setSortIndicator(column, m_ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    FitDateColumn();
    m_view->setUpdatesEnabled(true);
  }
  m_listReady = true;
}

void CPageEvents::OnHeaderClicked(int column)
{
  if (column != m_sortColumn) {
    m_sortColumn = column;
    m_ascending = true;
  } else {
    m_ascending = !m_ascending;
  }
  SortAndGroup();
}

QString CPageEvents::EmptyListText() const
{
  if (m_pending <= 0 && !m_reading && m_model.RowCount() > 0)
    return {};
  if (!m_allReaders && !m_database)
    return ResourceString(kNoEventDatabase);
  if (m_pending > 0 || m_reading)
    return ResourceString(kRetrievingEvents);
  if (!m_emptyMessage.isEmpty())
    return m_emptyMessage;
  if (m_eventClass == kSecurityEvents)
    return ResourceString(kNoSecurityEventsFound);
  if (m_eventClass == kConfigurationEvents)
    return ResourceString(kNoConfigurationEventsFound);
  return ResourceString(kNoEventsFound);
}

std::vector<int> CPageEvents::SelectedRecords() const
{
  std::vector<int> selected;
  if (!m_view || !m_view->selectionModel())
    return selected;
  for (const QModelIndex& index : m_view->selectionModel()->selectedRows())
    if (const int r = m_model.RecordOf(index); r >= 0)
      selected.push_back(r);
  // In list order.
  std::vector<int> position(m_model.Records().size(), 0);
  int p = 0;
  if (m_model.Grouped()) {
    for (const auto& g : m_model.Groups())
      for (int r : g.rows)
        position[static_cast<size_t>(r)] = p++;
  } else {
    for (int r : m_model.Order())
      position[static_cast<size_t>(r)] = p++;
  }
  std::sort(selected.begin(), selected.end(),
            [&](int a, int b) { return position[static_cast<size_t>(a)] < position[static_cast<size_t>(b)]; });
  return selected;
}

bool CPageEvents::QueryCommand(int command, int menuId, qintptr)
{
  if (m_pending > 0 || m_reading || IsClearing())
    return false;
  switch (command) {
  case pcSaveAs:
  case pcPrint:
  case pcPrintDialog:
  case pcPrintPreview:
    return m_found > 0;
  case pcDelete:
    return !m_allReaders && m_found > 0;  // the pane clears one reader's log only
  case pcRefresh:
    return true;
  case pcCopy:
    return m_model.RowCount() > 0;
  case pcGroupingState:
    return m_grouping;
  case pcMenuCommand:
    if (menuId == ID_VIEW_GROUPS)
      return m_model.RowCount() > 0;
    if (menuId == ID_READER_CLEAR_EVENT_LOG)
      return !m_allReaders && m_found > 0;
    if (menuId == kMenuAddUser || menuId == kMenuEditUser) {
      const auto selected = SelectedRecords();
      if (!selected.empty())
        OpenUserWizard(selected.front());
    }
    return false;
  default:
    return false;
  }
}

bool CPageEvents::DoCommand(int command, const QVariant& argument, qintptr)
{
  // While the log is cleared the other commands wait (the auto-read timer may still stop).
  if (IsClearing() && command != pcStopAutoRead && command != pcResumeAutoRead)
    return false;
  switch (command) {
  case pcSaveAs:
    SaveAs();
    return true;
  case pcPrint:
    return Print(false, false);
  case pcPrintDialog:
    return Print(false, true);
  case pcPrintPreview:
    return Print(true, false);
  case pcRefresh:
    return ReadEvents(true);
  case pcDelete:
    ClearEventLog();
    return true;
  case pcStopAutoRead:
    m_autoRead.stop();
    return true;
  case pcResumeAutoRead:
    StartAutoRead();
    return true;
  case pcCopy:
    Copy();
    return true;
  case pcMenuCommand:
    if (argument.toInt() == ID_VIEW_GROUPS) {
      m_grouping = !m_grouping;
      SortAndGroup();
    } else if (argument.toInt() == ID_READER_CLEAR_EVENT_LOG) {
      ClearEventLog();
    }
    return true;
  default:
    return false;
  }
}

bool CPageEvents::SaveAs()
{
  // Whatever asked for it (menu, toolbar or task pane), a list still being read or an empty
  // one is not saved as a file.
  if (m_pending > 0 || m_reading) {
    if (m_context.messageBox)
      ShowResourceMessage(*m_context.messageBox, m_view, kListStillRead, MessageIcon::Information, MessageButtons::Ok);
    return false;
  }
  if (m_model.RowCount() == 0) {
    if (m_context.messageBox)
      ShowResourceMessage(*m_context.messageBox, m_view, kNothingToSave, MessageIcon::Information, MessageButtons::Ok);
    return false;
  }
  DoCommand(pcStopAutoRead, {}, 0);
  const DWORD columns = (m_allReaders ? ecReader : 0) | (m_eventClass == kSecurityEvents ? ecEventUserName : 0);
  const HRESULT hr = SaveCollectionAs(
      m_view, m_context, kEventFilesFilter, [this] { return CollectShownEvents(true); },
      m_allReaders ? 0 : ftSimpleData, columns);
  DoCommand(pcResumeAutoRead, {}, 0);
  return hr == S_OK;
}

bool CPageEvents::Print(bool preview, bool prompt)
{
  const DWORD columns = (m_allReaders ? ecReader : 0) | (m_eventClass == kSecurityEvents ? ecEventUserName : 0);
  return PrintCollection(
      m_view, m_context, kEvents, m_allReaders, preview, prompt, [this] { return CollectShownEvents(true); },
      m_allReaders ? 0 : ftSimpleData, columns);
}

bool CPageEvents::Copy()
{
  QApplication::setOverrideCursor(Qt::WaitCursor);
  auto selected = SelectedRecords();
  std::reverse(selected.begin(), selected.end());  // last row first
  std::vector<IDispatch*> items;
  for (int r : selected)
    items.push_back(m_model.Records()[static_cast<size_t>(r)].event);
  const std::u16string text = ClipboardExportText(u"EventDatabase", items);
  QApplication::restoreOverrideCursor();
  return !text.empty() && SetClipboardText(text);
}

bool CPageEvents::IsClearing() const
{
  return m_clearCall && m_clearCall->IsRunning();
}

void CPageEvents::ClearEventLog()
{
  // All readers: the pane offers no clearing (the main window's own command clears the
  // readers' logs), so it asks nothing either.
  if (m_allReaders || !m_database || IsClearing())
    return;
  if (m_context.options && m_context.options->ShowWarnings && m_context.messageBox &&
      ShowResourceMessage(*m_context.messageBox, m_view, kClearEventLogQuestion, MessageIcon::Question,
                          MessageButtons::YesNo) != MessageAnswer::Yes)
    return;
  // The erase waits on the reader (up to 15 s while it polls): on a worker, the pane's
  // commands waiting and the busy cursor on the list meanwhile.
  const CComPtr<IEventDatabase> database = m_database;
  const int option = CollectOption();
  const auto clear = [database, searchResults = option >= 1 && option <= 4] {
    const HRESULT hr = database->Clear(VARIANT_FALSE, VARIANT_TRUE);
    if (SUCCEEDED(hr) && searchResults) {
      VARIANT_BOOL cleared = VARIANT_FALSE;
      database->ClearSearchResults(sfSearchResults2, &cleared);
    }
    return hr;
  };
  if (!m_clearCall)
    m_clearCall = std::make_unique<CBackgroundCall>();
  const bool started = m_clearCall->Start([this, clear]() -> CBackgroundCall::Done {
    const HRESULT hr = clear();
    return [this, hr] { Cleared(hr); };
  });
  if (!started) {
    Cleared(clear());
    return;
  }
  if (m_view)
    m_view->viewport()->setCursor(Qt::BusyCursor);
}

void CPageEvents::Cleared(HRESULT result)
{
  if (m_view)
    m_view->viewport()->unsetCursor();
  if (m_context.frame)
    m_context.frame->RefreshActivePane();
  if (FAILED(result) && m_context.messageBox)
    ShowResourceMessage(*m_context.messageBox, m_view, kClearEventLogFailed, MessageIcon::Warning, MessageButtons::Ok);
}

void CPageEvents::OpenUserWizard(int recordIndex)
{
  if (recordIndex < 0 || recordIndex >= m_model.RowCount() || !m_context.launcher)
    return;
  IEvent* event = m_model.Records()[static_cast<size_t>(recordIndex)].event;
  EEventDataType dataType = edNone;
  if (!event || FAILED(event->get_DataType(&dataType)) || dataType != edUser)
    return;
  LONG id = 0;
  event->get_ID(&id);
  CComPtr<IUser> user;
  if (FAILED(event->get_User(&user)) || !user)
    return;
  CComPtr<IUser> holder = user;
  CComPtr<IUserDatabase> users;
  if (SUCCEEDED(user->get_UserDatabase(&users)) && users) {
    ECardType cardType{};
    CComBSTR number;
    CComBSTR facility;
    user->get_CardType(&cardType);
    user->get_CardNumber(&number);
    user->get_FacilityCode(&facility);
    CComPtr<IUser> found;
    if (users->FindUser(cardType, number, facility, &found) == S_OK && found)
      holder = found;
  }
  CUserInfo info;
  info.SetUser(holder);
  DialogRequest request;
  request.id = DialogId::AddUserWizard;
  request.user = &info;
  request.flags[0] = id != 1 ? 1 : 0;
  DoCommand(pcStopAutoRead, {}, 0);
  m_context.launcher->Run(nullptr, request);
  DoCommand(pcResumeAutoRead, {}, 0);
}

void CPageEvents::UpdateTaskPane()
{
  if (!m_context.frame)
    return;
  ITaskPane& pane = m_context.frame->GetTaskPane();
  pane.RemoveAllPanes();
  ITaskPaneSection* tasks = pane.AddPane(ResourceString(kTaskEventsHeader), QIcon());
  // A command task with its picture of the task images.
  const auto command = [tasks](const QString& text, int commandId, int image) {
    tasks->AddMessageTask(text, nullptr, quarn::shell::kTaskCommandMessage, commandId, 0, image);
  };
  command(ResourceString(kTaskFindEvents), ID_EDIT_FIND, quarn::shell::kTaskImageFind);
  const auto selected = SelectedRecords();
  if (selected.size() == 1) {
    const EventRecord& record = m_model.Records()[static_cast<size_t>(selected.front())];
    if (record.dataType == edUser) {
      if (record.id == 1)
        command(ResourceString(kTaskAddCardHolder), kMenuAddUser, quarn::shell::kTaskImageAddUser);
      else
        tasks->AddCommand(ResourceString(kTaskEditCardHolder), kMenuEditUser, QIcon());
    }
  }
  command(ResourceString(kTaskSaveEvents), ID_FILE_SAVE, quarn::shell::kTaskImageSave);
  if (!m_allReaders)
    command(MenuText(quarn::panes::text::kMenuClearEventLog), ID_READER_CLEAR_EVENT_LOG, quarn::shell::kTaskImageClear);
  ITaskPaneSection* info = pane.AddPane(ResourceString(kTaskEventsShownHeader), QIcon());
  const int option = CollectOption();
  QString range;
  if (option >= 1 && option <= 4)
    range = ResourceString(kCurrentDay + static_cast<UINT>(option - 1));
  else if (option == 0 || option == 5)
    range = ResourceString(kCurrentDay + 4);
  const auto text = FormatResourceText(kTaskEventsShown, range.toLower().toStdU16String(),
                                       static_cast<LONG>(m_expected));
  QString shown = text ? QString::fromStdU16String(*text) : QString();
  // The count of the readers' events only once the reader told it: never "0 events" while
  // it is asked, or after it could not be.
  if ((m_allReaders || !m_expectedKnown) && shown.contains(u'\n'))
    shown = shown.left(shown.indexOf(u'\n'));
  info->AddText(shown);
}

void CPageEvents::ShowContextMenu(const QPoint& globalPos)
{
  QMenu menu(m_view);
  QAction* clear = menu.addAction(MenuText(quarn::panes::text::kMenuClearEventLog));
  clear->setEnabled(QueryCommand(pcMenuCommand, ID_READER_CLEAR_EVENT_LOG, 0));
  menu.addSeparator();
  QAction* refresh = menu.addAction(MenuText(quarn::panes::text::kMenuRefresh));
  refresh->setEnabled(QueryCommand(pcRefresh, 0, 0));
  QAction* print = menu.addAction(MenuText(quarn::panes::text::kMenuPrint));
  print->setEnabled(QueryCommand(pcPrint, 0, 0));
  menu.addSeparator();
  QAction* groups = menu.addAction(MenuText(quarn::panes::text::kMenuGroups));
  groups->setCheckable(true);
  groups->setChecked(m_grouping);
  groups->setEnabled(QueryCommand(pcMenuCommand, ID_VIEW_GROUPS, 0));
  QAction* chosen = menu.exec(globalPos);
  if (chosen == clear)
    DoCommand(pcMenuCommand, ID_READER_CLEAR_EVENT_LOG, 0);
  else if (chosen == refresh)
    DoCommand(pcRefresh, {}, 0);
  else if (chosen == print)
    DoCommand(pcPrintDialog, {}, 0);
  else if (chosen == groups)
    DoCommand(pcMenuCommand, ID_VIEW_GROUPS, 0);
}

void PlugEventsPane(CPaneTable& table, AppContext& context)
{
  table.Plug(
      PaneKind::Events,
      [&context](bool allReaders) -> std::unique_ptr<CPaneBase> {
        return std::make_unique<CPageEvents>(context, allReaders, CPageEvents::kAllEvents);
      },
      [](CPaneBase& pane, int value) {
        if (auto* events = dynamic_cast<CPageEvents*>(&pane))
          events->SetEventClass(value);
      });
}
