/*
 * Scans the ticked networks for readers, moves readers found at another rate to the preferred one
 * and compares the result with the registry. Each network runs its own chain: ScanNetwork opens
 * the port, StartNetworkScan scans, and OnProcessFinished has the readers counted, switched if
 * there are some, and the next rate scanned, until the preferred rate has had its turn. When the
 * last chain ends, Evaluate builds the found list, logs on and compares. Slow reader calls go to
 * background calls, each returning the function that carries on. Publish hands the lists to the
 * later pages.
 */
#include "WizPageConfigReaders.h"

#include "gui/controls/SettingsKeys.h"
#include "gui/wizards/WizardTextIds.h"

#include "ConfigShared.h"
#include "ConfigWizard.h"
#include "gui/wizards/FileSystemSupport.h"
#include "gui/wizards/PropertySheetEx.h"
#include "gui/wizards/ReaderOpSupport.h"

#include "DialogText.h"
#include "gui/controls/ListColumns.h"
#include "gui/controls/ProgressListViewCtrl.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/NetworkInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/startup/AppContext.h"
#include "platform/base/Time.h"
#include "platform/com/ComBSTR.h"
#include "platform/registry/Registry.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLatin1Char>
#include <QMetaObject>
#include <QPushButton>
#include <QSize>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QVariant>
#include <QVBoxLayout>

#include <algorithm>

using namespace quarn::wizards::text;

using quarn::shell::MessageAnswer;
using quarn::shell::MessageButtons;
using quarn::shell::ResourceString;
using namespace config_wizard;
using config_pages::kImageFailure;
using config_pages::kImageReader;
using config_pages::kImageSuccess;
using config_pages::kModeNone;
using config_pages::kModeProgress;

namespace {


constexpr UINT kBitmapStates = 215;
constexpr UINT kBitmapReaders = 207;
constexpr int kImageNetwork = 2;
constexpr int kImageNewReader = 16;
constexpr int kModeBusy = 3;

// About ten readers not switched, each with its cause.
constexpr qsizetype kMaxUnswitchedChars = 1024;
// Limits the list of missing readers, which would otherwise grow with the number of records in the
// registry.
constexpr qsizetype kMaxLostChars = 2048;

// An event's sub type packs a start or finish flag into bits 12 to 15 and an item code into bits 0
// to 3: 0x1003 splits into status 0x1000 (started) and item 3.
constexpr LONG kSubStatusMask = 0xF000;
constexpr LONG kSubStarted = 0x1000;
constexpr LONG kSubFinished = 0x2000;
constexpr LONG kSubItemMask = 0xF;

// Appends an entry to a text that holds at most limit characters; once it is full a single
// "..." says that more were left out.
void AppendLimited(QString& text, const QString& entry, qsizetype limit)
{
  static const QString more = QStringLiteral("\n...");
  if (text.endsWith(more))
    return;
  // Room for the marker is kept free from the start: with a limit of 1024 and the marker's 4
  // characters, an entry is taken as long as text and entry together stay within 1020. Adding the
  // marker later therefore cannot pass the limit.
  if (text.size() + entry.size() + more.size() > limit) {
    text += more;
    return;
  }
  text += entry;
}

// Collects the names before the caller acts on them. Deleting keys while counting through them
// would skip some: once index 0 is gone, the old index 1 has moved to 0.
std::vector<std::u16string> SubkeyNames(CRegistry& key)
{
  std::vector<std::u16string> names;
  for (DWORD index = 0;; ++index) {
    char16_t name[256];
    // Set anew in each round, because the call replaces it with the length of the name. A registry
    // key name has at most 255 characters, so the buffer holds it with its terminator.
    DWORD size = 256;
    if (key.EnumKey(index, name, &size) != ERROR_SUCCESS)
      return names;
    names.emplace_back(name, size);
  }
}

// Whether the reader holds an installer's session (no reader command).
bool HoldsInstallerSession(IProximityReader* reader)
{
  // A null reader, a failed query and a session at user level all count as no installer's session.
  // The level is asked for only once the reader says that it is logged on.
  VARIANT_BOOL loggedOn = VARIANT_FALSE;
  ELogonLevel level = llUser;
  return reader && SUCCEEDED(reader->get_IsLoggedOn(&loggedOn)) && loggedOn == VARIANT_TRUE &&
         SUCCEEDED(reader->get_LogonLevel(&level)) && level == llInstaller;
}

// Prints the 32 bits as they are, in eight digits: 255 becomes 000000FF and -1 becomes FFFFFFFF.
QString SerialText(LONG serial)
{
  return QStringLiteral("%1").arg(static_cast<quint32>(serial), 8, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

CWizPageConfigReaders::CWizPageConfigReaders(quarn::shell::AppContext& context, CWizardValueStore* store)
  : CConfigPageBase(kReadersPage, context, store)
{
  SetHeaderTitle(ResourceString(kConfigTitleReaders));
  SetHeaderSubTitle(ResourceString(kConfigSubTitleReaders));
}

CWizPageConfigReaders::~CWizPageConfigReaders()
{
  // The networks hold this page as their event sink from StartScan on, so the subscriptions must
  // end with it.
  UnadviseAll();
}

void CWizPageConfigReaders::OnInitPage()
{
  LoadImageListBitmap(&m_images, kBitmapStates, 16);
  // Empty pixmaps fill the list up to index 15, so that the reader bitmaps loaded next start at
  // kImageNewReader even when the state bitmap holds fewer images.
  while (m_images.size() < kImageNewReader)
    m_images.append(QPixmap());
  LoadImageListBitmap(&m_images, kBitmapReaders, 16);

  auto* layout = new QVBoxLayout(this);
  m_list = new CProgressListViewCtrl(this);
  m_list->setObjectName(QStringLiteral("readerList"));
  m_list->setRootIsDecorated(false);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setIconSize(QSize(16, 16));
  m_model = new QStandardItemModel(this);
  m_list->setModel(m_model);
  layout->addWidget(m_list, 1);

  m_status = new QLabel(this);
  m_status->setObjectName(QStringLiteral("statusText"));
  m_status->setWordWrap(true);
  m_countLabel = new QLabel(DialogText(kReadersPage, 3118), this);
  m_count = new QLabel(this);
  m_count->setObjectName(QStringLiteral("readerCount"));
  SetBoldFont(m_count);
  m_rescan = new QPushButton(DialogText(kReadersPage, 3058), this);
  m_rescan->setObjectName(QStringLiteral("rescanButton"));
  // Qt makes push buttons in a dialog auto-default; without this, Enter could start a new scan
  // instead of pressing the wizard's own button.
  m_rescan->setAutoDefault(false);
  connect(m_rescan, &QPushButton::clicked, this, &CWizPageConfigReaders::Rescan);
  auto* row = new QHBoxLayout;
  row->addWidget(m_status, 1);
  row->addWidget(m_countLabel);
  row->addWidget(m_count);
  row->addSpacing(fontMetrics().averageCharWidth() * 2);
  row->addWidget(m_rescan);
  layout->addLayout(row);
  EnableSheetClose(true);
}

int CWizPageConfigReaders::OnSetActive()
{
  if (!ConfigBool(u"AdvancedMode"))
    SetBool(u"ShowSimpleWizard", false);  // the time-scheme question was never offered
  if (ConfigInitialized()) {
    m_notInitialised = false;
    if (SimpleRun() && HasConfig(u"Baudrate"))
      m_backAllowed = false;
  }
  // The buttons follow m_valid as the last scan left it. The rate check below can still clear it;
  // StartScan then takes the buttons away.
  if (m_valid)
    PostWizardButtons(!m_backAllowed && SimpleRun() ? CPropertySheetEx::PSWIZB_NEXT
                                                    : CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
  else
    PostWizardButtons(0);
  const int rate = ConfigInt(u"Baudrate");
  const LONG preferred = rate > 0 ? rate : 19200;
  // Results belong to the preferred rate they were scanned for. A changed rate, or 19200 in place
  // of a missing one, makes them stale and leads to a new scan below.
  if (preferred != m_preferredRate)
    m_valid = false;
  m_preferredRate = preferred;
  // Once Publish has handed the list out, the store's copy is the one that counts. Taking it back
  // keeps the next Publish from putting an older list over it.
  if (m_valid && m_published)
    m_new = GetReaderList(u"NewReaders");
  EnableSheetClose(true);
  // Queued so that the activation returns first: StartScan can show a message box or press Finish,
  // neither of which belongs inside a page change.
  if (!m_valid && !IsScanning())
    QMetaObject::invokeMethod(this, &CWizPageConfigReaders::StartScan, Qt::QueuedConnection);
  return 0;
}

int CWizPageConfigReaders::OnWizardBack()
{
  // The timer started by EndOfScan must not outlive the page's turn, or it would press Finish
  // while another page is shown.
  m_autoFinish.Stop();
  return 0;
}

int CWizPageConfigReaders::OnWizardNext()
{
  m_autoFinish.Stop();
  RecordFoundInUse();
  Publish();
  return 0;
}

int CWizPageConfigReaders::OnWizardFinish()
{
  m_autoFinish.Stop();
  RecordFoundInUse();
  Publish();
  // A finish from here bypasses the finish page, so the flag that page would copy into the context
  // is copied here.
  m_context.useTimeSchemes = ConfigBool(u"UseTimeSchemes");
  return 0;
}

void CWizPageConfigReaders::Rescan()
{
  // From now on each reported reader lengthens the wait before the evaluation, see ReaderReported.
  m_rescanned = true;
  m_autoFinish.Stop();
  StartScan();
}

void CWizPageConfigReaders::SetScanColumns()
{
  m_model->clear();
  m_model->setHorizontalHeaderLabels({ResourceString(kNetwork), ResourceString(kScanColumnReaders),
                                      ResourceString(kColumnComment), ResourceString(kProgress)});
  m_list->SetProgressColumn(3);
  const int widths[] = {80, 60, 180, 120};
  for (int c = 0; c < 4; ++c)
    m_list->setColumnWidth(c, widths[c]);
  // The comment takes the width the others leave and elides a longer text; the progress
  // keeps its width, so the bars stay in view and no horizontal scroll bar appears.
  QHeaderView* header = m_list->header();
  header->setSectionResizeMode(2, QHeaderView::Stretch);
  header->setSectionResizeMode(3, QHeaderView::Fixed);
  FitListColumns(m_list);
  header->setStretchLastSection(false);
}

void CWizPageConfigReaders::ShowScanStep()
{
  // One status line serves networks that are at different steps: it tells of the rate change as
  // long as at least one row is switching.
  const bool switching = std::any_of(m_rows.begin(), m_rows.end(), [](const NetworkRow& row) { return row.switching; });
  m_status->setText(switching ? ResourceString(kScanChangingRate, m_preferredRate) : ResourceString(kScanScanning));
}

void CWizPageConfigReaders::SetCell(int row, int column, const QString& text, int image)
{
  // A negative column changes only the icon and a negative image only the text. The icon goes to
  // the first column whichever column the text is for. Missing cells are made on demand, since
  // StartScan adds each row with its first cell only.
  if (row < 0 || row >= m_model->rowCount())
    return;
  if (column >= 0) {
    QStandardItem* item = m_model->item(row, column);
    if (!item)
      m_model->setItem(row, column, item = new QStandardItem);
    item->setText(text);
  }
  if (image >= 0 && image < m_images.size())
    if (QStandardItem* first = m_model->item(row, 0))
      first->setIcon(m_images[image]);
}

void CWizPageConfigReaders::StartScan()
{
  if (!m_context.api)
    return;
  m_done = false;
  PostWizardButtons(0);
  EnableSheetClose(false);
  m_status->setText(ResourceString(kScanScanning));
  m_countLabel->hide();
  m_count->hide();

  // Subscriptions end before the rows are cleared, since events are matched to their network
  // through m_rows.
  UnadviseAll();
  m_found.reset();
  // The facts are keyed by the address of their record, so they have to go together with the found
  // list: a later record could get the same address.
  m_foundFacts.clear();
  m_removals.clear();
  m_new.reset();
  m_published = false;
  m_reportedReaders.clear();
  m_rows.clear();
  m_reported = 0;
  m_scanning = 0;
  m_newReaders = false;
  m_unswitched.clear();
  m_evaluationPending = false;
  m_scanLog.clear();
  m_settles.clear();
  m_hold.Stop();
  m_holdUntil = 0;
  SetScanColumns();

  const bool preferredOnly = SimpleRun() && ConfigInitialized() &&
                             !(m_context.options && m_context.options->ScanAllBaudrates);
  // The chain ends with the preferred rate. Starting there means a single scan; otherwise it
  // starts at another rate, so that readers switched on the way are met again in the last scan.
  const LONG firstRate = preferredOnly ? m_preferredRate : (m_preferredRate == 9600 ? 19200 : 9600);
  std::vector<CComPtr<IReaderNetwork>> toScan;
  const bool listed = ForEachNetwork(m_context.api, [&](IReaderNetwork* network) {
    SHORT port = 0;
    if (FAILED(network->get_PortNumber(&port)))
      return;
    NetworkRow row;
    row.info = std::make_unique<CNetworkInfo>();
    row.info->portNumber = port;
    row.info->Load(port);
    row.info->network = network;
    // Left out before a row is made, so an unticked network takes no place in the list and does
    // not count towards the end of the scan.
    if (!row.info->scan)
      return;
    const int index = m_model->rowCount();
    m_model->appendRow(new QStandardItem(QString::fromStdU16String(row.info->name)));
    m_rows.push_back(std::move(row));
    SetCell(index, -1, QString(), kImageNetwork);
    Advise(network, network);
    // The fast timeout stays off during the scan. CompareWithRegistry turns it on for the networks
    // once no application reader it kept has firmware older than kFastTimeoutFirmware.
    network->SetFastTimeout(VARIANT_FALSE);
    // toScan, m_rows and the list's rows grow together, so index i means the same network in all
    // three.
    toScan.emplace_back(network);
  });
  if (!listed) {
    Message(kNoNetworks, ResourceString(kNoNetworks), MessageButtons::Ok);
    PostWizardButtons(m_backAllowed ? CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_FINISH
                                    : CPropertySheetEx::PSWIZB_FINISH);
    EnableSheetClose(true);
    m_done = true;
    if (Unattended() && GetSheet())
      GetSheet()->PostPressButton(CPropertySheetEx::PSBTN_FINISH);
    return;
  }
  m_rescan->setEnabled(false);
  for (size_t i = 0; i < toScan.size(); ++i) {
    ScanNetwork(toScan[i], firstRate);
    NetworkRow& row = m_rows[i];
    // Without a worker ScanNetwork can fail the row before it returns. NetworkFinished has then
    // marked it finished without touching m_scanning, so only rows still running are counted here.
    if (!row.finished) {
      row.counted = true;
      ++m_scanning;
    }
  }
  // With no row running, no NetworkFinished will queue the evaluation, so it is queued here. This
  // also covers a list without a ticked network.
  if (m_scanning == 0) {
    m_evaluationPending = true;
    QMetaObject::invokeMethod(this, &CWizPageConfigReaders::Evaluate, Qt::QueuedConnection);
  }
  if (m_model->rowCount() > 0)
    m_list->setCurrentIndex(m_model->index(0, 0));
}

int CWizPageConfigReaders::RowOf(IUnknown* source) const
{
  // By the object's identity: asking the network for its port would wait for its lock, which
  // an exchange on its line holds.
  const CComPtr<IUnknown> identity = ComIdentity(source);
  if (!identity)
    return -1;
  // Both sides are reduced to the object's IUnknown, which COM keeps the same whichever interface
  // it is asked through, so an event's IDispatch matches the stored IReaderNetwork.
  for (size_t i = 0; i < m_rows.size(); ++i)
    if (ComIdentity(m_rows[i].info->network) == identity)
      return static_cast<int>(i);
  return -1;
}

void CWizPageConfigReaders::ScanNetwork(IReaderNetwork* network, LONG rate)
{
  const int row = RowOf(network);
  if (row < 0)
    return;
  NetworkRow& entry = m_rows[static_cast<size_t>(row)];
  if (entry.switching) {
    entry.switching = false;
    ShowScanStep();
  }
  // The record carries the rate of the running scan; OnProcessFinished reads it back to decide how
  // the chain goes on.
  entry.info->baudRate = rate;
  // The last scan meets the switched readers again, so its count starts over. Otherwise a reader
  // found at 9600 and again at 19200 would show as two.
  if (rate == m_preferredRate)
    entry.found = 0;
  // The port is closed and opened again at the rate on the row's worker: both wait for the
  // network's lock, which another thread's exchange on the line may hold.
  const CComPtr<IReaderNetwork> held(network);
  // Copied for the worker, so that it does not read the row while the page's thread may be
  // changing it.
  const std::u16string framing = entry.info->framing;
  const auto reconnect = [held, rate, framing] {
    VARIANT_BOOL flag = VARIANT_FALSE;
    if (SUCCEEDED(held->get_IsConnected(&flag)) && flag == VARIANT_TRUE)
      held->Disconnect(&flag);
    VARIANT_BOOL connected = VARIANT_FALSE;
    return held->Connect(static_cast<EBaudrate>(rate), CComBSTR(framing.c_str()), &connected) == S_OK &&
           connected == VARIANT_TRUE;
  };
  if (!entry.line)
    entry.line = std::make_unique<quarn::shell::CBackgroundCall>(this);
  // The worker only opens the port; the function it returns carries the result on to
  // ScanConnected. If no worker starts, the same steps run in place, so the chain goes on either
  // way. The other background calls of this page mostly follow this pattern.
  const bool started = entry.line->Start([this, row, rate, reconnect]() -> quarn::shell::CBackgroundCall::Done {
    const bool connected = reconnect();
    return [this, row, rate, connected] { ScanConnected(row, rate, connected); };
  });
  if (!started)
    ScanConnected(row, rate, reconnect());  // no worker could be made
}

void CWizPageConfigReaders::ScanConnected(int row, LONG rate, bool connected)
{
  if (!connected) {
    NetworkFailed(row);
    return;
  }
  if (m_preferredRate == 9600 && rate == 9600) {
    // Readers just switched back to 9600 need a moment before they answer.
    auto settle = std::make_unique<CClockDeadline>(this);
    settle->Start(kSlowRateSettleMs, [this, row] { StartNetworkScan(row, kBusyRetries); });
    // The deadline has to outlive this call, so m_settles owns it until the next StartScan clears
    // them.
    m_settles.push_back(std::move(settle));
    return;
  }
  StartNetworkScan(row, kBusyRetries);
}

void CWizPageConfigReaders::StartNetworkScan(int row, int tries)
{
  NetworkRow& entry = m_rows[static_cast<size_t>(row)];
  SHORT readers = 0;
  const HRESULT hr = entry.info->network->ScanReaders(VARIANT_TRUE, entry.info->scanStart, entry.info->scanEnd,
                                                      &readers);
  // tries counts the attempts including this one: starting from 3 there would be two retries, and
  // the third E_UNEXPECTED would fall through to the failure branch.
  if (hr == E_UNEXPECTED && tries > 1) {
    // The network's last scan or change has reported its end but its worker is still
    // leaving: start again shortly.
    auto retry = std::make_unique<CClockDeadline>(this);
    retry->Start(kBusyRetryMs, [this, row, tries] { StartNetworkScan(row, tries - 1); });
    m_settles.push_back(std::move(retry));
    return;
  }
  if (FAILED(hr)) {
    NetworkFailed(row);
    return;
  }
  m_scanLog.emplace_back(entry.info->portNumber, entry.info->baudRate);
  SetCell(row, 2, ResourceString(kScanRate, entry.info->baudRate));
  m_list->SetItemMode(row, kModeProgress);
  m_list->SetItemRange(row, 0, 100);
  m_list->SetItemPos(row, 0);
}

void CWizPageConfigReaders::NetworkFailed(int row)
{
  NetworkRow& entry = m_rows[static_cast<size_t>(row)];
  // A failure ends the network's whole chain: its remaining rates are not tried, and its events
  // stop before the row counts as finished. The other networks go on.
  Unadvise(entry.info->network, entry.info->network.p);
  SetCell(row, 2, ResourceString(kScanFailed), kImageFailure);
  m_list->SetItemMode(row, kModeNone);
  NetworkFinished(row);
}

void CWizPageConfigReaders::NetworkFinished(int row)
{
  NetworkRow& entry = m_rows[static_cast<size_t>(row)];
  // A row can end only once. counted tells whether it is part of m_scanning, which is not yet so
  // for a row that fails inside StartScan's loop; taking such a row off the counter would end the
  // scan too early.
  if (entry.finished)
    return;
  entry.finished = true;
  if (!entry.counted)
    return;
  entry.counted = false;
  if (--m_scanning == 0) {
    // Covers the time until the queued Evaluate runs, in which m_scanning is already 0 although
    // the scan is not evaluated yet.
    m_evaluationPending = true;
    QMetaObject::invokeMethod(this, &CWizPageConfigReaders::Evaluate, Qt::QueuedConnection);
  }
}

LONG CWizPageConfigReaders::NextRate(LONG rate) const
{
  // The order puts the preferred rate last. Preferred 19200 gives 9600, 38400, 19200; preferred
  // 9600 gives 19200, 38400, 9600; preferred 38400 gives 9600, 19200, 38400.
  if (rate == 9600)
    return m_preferredRate == 19200 ? 38400 : 19200;
  if (rate == 19200)
    return 38400;
  return m_preferredRate;
}

void CWizPageConfigReaders::PostNextRate(LONG rate, IReaderNetwork* network)
{
  CComPtr<IReaderNetwork> held(network);
  const LONG next = NextRate(rate);
  // Queued, because this is also called from the network's own finished event, which should return
  // before the port is closed and opened again. The held pointer keeps the network alive until
  // then.
  QMetaObject::invokeMethod(
      this, [this, held, next] { ScanNetwork(held, next); }, Qt::QueuedConnection);
}

HRESULT CWizPageConfigReaders::OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType,
                                             const VARIANT& info)
{
  if (type != ptScanningReaders && type != ptChangingNetworkSettings)
    return S_OK;
  const int row = RowOf(source);
  if (row < 0)
    return S_OK;
  const LONG status = subType & kSubStatusMask;
  const LONG itemCode = subType & kSubItemMask;
  if (type == ptScanningReaders) {
    if (status & kSubStarted) {
      m_list->SetItemMode(row, kModeProgress);
      m_list->SetItemPos(row, 0);
    }
    if (status & kSubFinished)
      m_list->SetItemPos(row, 100);
    if (status)
      return S_OK;
    // A failed item can carry a reader too and is taken up like a found one. The mode check in
    // CompareWithRegistry sorts out those that do not answer properly.
    if (itemCode == sptProgress)
      m_list->SetItemPos(row, IntegerOf(info));
    else if ((itemCode == sptItemFound || itemCode == sptItemFailed) && info.vt == VT_DISPATCH)
      ReaderReported(row, info.pdispVal);
    return S_OK;
  }

  // A change of the network's rate.
  if (status & kSubStarted)
    m_list->SetItemMode(row, kModeBusy);
  if (status & kSubFinished)
    m_list->SetItemPos(row, 100);
  if (status)
    return S_OK;
  if (itemCode == sptProgress) {
    m_list->SetItemPos(row, IntegerOf(info));
  } else if (itemCode == sptItemFailed && info.vt == VT_DISPATCH) {
    CComQIPtr<IProximityReader> reader(info.pdispVal);
    SHORT address = 0;
    if (reader)
      reader->get_NetworkAddress(&address);
    // The reader is told at the rate it was found at, which it still runs at (the port has
    // moved to the new one), with why it was not switched.
    const NetworkRow& entry = m_rows[static_cast<size_t>(row)];
    const LONG current = entry.info->baudRate;
    // ScanCounted noted the addresses without an installer's session just before the change. A
    // reader listed there refused the logon; any other is told as not answering.
    const bool refused = std::find(entry.refusing.begin(), entry.refusing.end(), address) != entry.refusing.end();
    const QString text = ResourceString(refused ? kScanSwitchRefused : kScanSwitchNoAnswer, static_cast<LONG>(address),
                                        current);
    AppendLimited(m_unswitched, m_unswitched.isEmpty() ? text : QStringLiteral(",\n") + text, kMaxUnswitchedChars);
    // One rate is kept for all networks, and the last report wins. It is the rate EvaluateLoggedOn
    // offers as the new preferred one.
    m_unswitchedRate = current;
  }
  return S_OK;
}

void CWizPageConfigReaders::ReaderReported(int row, IDispatch* readerObject)
{
  CComQIPtr<IProximityReader> reader(readerObject);
  if (!reader)
    return;
  ++m_reported;
  NetworkRow& entry = m_rows[static_cast<size_t>(row)];
  // m_reported counts over all networks, so with ScanForFirstReader the second report is already
  // an extra one, even on another line. Its address is noted and its network's scan cancelled.
  if (m_context.options && m_context.options->ScanForFirstReader && m_reported > 1) {
    SHORT address = 0;
    reader->get_NetworkAddress(&address);
    entry.extraReaders.push_back(address);
    DropExtraReaders(row, true);
    return;
  }
  // The record is made at the evaluation: calls into the API here would let the scan's
  // later events in before this one is done.
  m_reportedReaders.emplace_back(reader);
  ++entry.found;
  SetCell(row, 1, QString::number(entry.found));
  // The first reader sets the hold to now plus kRescanReaderMs and each further one adds the same
  // again, so two readers reported together hold the evaluation for twice that time.
  if (m_rescanned)
    m_holdUntil = std::max(m_holdUntil, GetTickCount64()) + kRescanReaderMs;
}

// Works in rounds: each hands the addresses gathered so far to the worker and calls this method
// again afterwards, until a round finds none. Only then does afterDrop run, the scan end that
// OnProcessFinished put off. Later rounds pass false, as the first has already cancelled the scan.
void CWizPageConfigReaders::DropExtraReaders(int row, bool cancel)
{
  NetworkRow& entry = m_rows[static_cast<size_t>(row)];
  if (!entry.cancel)
    entry.cancel = std::make_unique<quarn::shell::CBackgroundCall>(this);
  if (entry.cancel->IsRunning())
    return;  // the running call takes these when it ends
  if (entry.extraReaders.empty()) {
    // Emptied before it is called, because the call goes back into OnProcessFinished, which may
    // set it again.
    if (auto then = std::exchange(entry.afterDrop, nullptr))
      then();
    return;
  }
  // Taking a reader out of the network's list waits for its lock, which the scan's exchange
  // holds; the cancel waits for the scan's worker, whose reports come through this thread.
  // Both run on the row's worker. Readers reported while it runs belong to the cancelled scan:
  // they are only taken out.
  const std::vector<SHORT> addresses = std::exchange(entry.extraReaders, {});
  const CComPtr<IReaderNetwork> network = entry.info->network;
  const auto drop = [network, addresses, cancel] {
    for (const SHORT address : addresses)
      network->_RemoveReader(address);
    if (cancel)
      network->CancelScanning();
  };
  const bool started = entry.cancel->Start([this, row, drop]() -> quarn::shell::CBackgroundCall::Done {
    drop();
    return [this, row] { DropExtraReaders(row, false); };
  });
  if (started)
    return;
  drop();  // no worker could be made
  DropExtraReaders(row, false);
}

HRESULT CWizPageConfigReaders::OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result)
{
  if (type != ptScanningReaders && type != ptChangingNetworkSettings)
    return S_OK;
  const int row = RowOf(source);
  if (row < 0)
    return S_OK;
  NetworkRow& entry = m_rows[static_cast<size_t>(row)];
  if (type == ptScanningReaders && (!entry.extraReaders.empty() || (entry.cancel && entry.cancel->IsRunning()))) {
    // The scan's end follows the readers it reported: it is handled once they are out of
    // the network's list.
    const CComPtr<IDispatch> held(source);
    // Replayed with the same arguments by DropExtraReaders; the held pointer keeps the event's
    // source alive until then.
    entry.afterDrop = [this, type, held, result] { OnProcessFinished(type, held, result); };
    return S_OK;
  }
  IReaderNetwork* network = entry.info->network;
  const LONG rate = entry.info->baudRate;

  // The record still holds the rate scanned before the change, so the chain goes on from there:
  // after a switch from 9600 to 19200, 38400 is scanned next. Readers that were not switched have
  // already been noted by OnProcessInfo.
  if (type == ptChangingNetworkSettings) {
    PostNextRate(rate, network);
    return S_OK;
  }
  if (rate == m_preferredRate) {
    Unadvise(network, network);
    if (result == S_OK || result == S_FALSE) {
      m_list->SetItemMode(row, kModeBusy);
      SetCell(row, 2, ResourceString(kScanCollecting), kImageSuccess);
    } else {
      m_list->SetItemMode(row, kModeNone);
      SetCell(row, 2, ResourceString(kScanError), kImageFailure);
    }
    // Tells OnSetActive that results exist for this preferred rate, so coming back to the page
    // does not scan again.
    m_valid = true;
    NetworkFinished(row);
    return S_OK;
  }
  // The readers found at this rate are counted on the row's worker (the count waits for the
  // network's lock).
  CComPtr<IReaderNetwork> held(network);
  const auto count = [held] {
    LONG readers = 0;
    // A count that cannot be read is taken as 0, which moves the chain to the next rate without a
    // switch.
    return SUCCEEDED(held->get_ReaderCount(&readers)) ? readers : 0;
  };
  if (!entry.line)
    entry.line = std::make_unique<quarn::shell::CBackgroundCall>(this);
  const bool started = entry.line->Start([this, row, rate, count]() -> quarn::shell::CBackgroundCall::Done {
    const LONG readers = count();
    return [this, row, rate, readers] { ScanCounted(row, rate, readers); };
  });
  if (!started)
    ScanCounted(row, rate, count());  // no worker could be made
  return S_OK;
}

void CWizPageConfigReaders::ScanCounted(int row, LONG rate, LONG count)
{
  NetworkRow& entry = m_rows[static_cast<size_t>(row)];
  const CComPtr<IReaderNetwork> held = entry.info->network;
  if (count < 1) {
    PostNextRate(rate, held);
    return;
  }
  // The logons belong to the switch: it is shown from here until the next rate's scan.
  entry.switching = true;
  SetCell(row, 2, ResourceString(kScanChangingRate, m_preferredRate));
  ShowScanStep();
  LogOnForSwitch(row, [this, row, held, rate] {
    NetworkRow& entry = m_rows[static_cast<size_t>(row)];
    entry.refusing.clear();
    // Readers in the bootloader are not counted as refusing, even without a session. The others
    // are noted by network address, which is how OnProcessInfo looks them up when the change fails
    // for one of them.
    for (const auto& record : entry.switchRecords)
      if (record->GetSoftwareMode() != smBootloader && !HoldsInstallerSession(record->GetReader()))
        entry.refusing.push_back(record->GetNetworkAddress());
    // The start of the change may wait for the scan's worker to leave: on the worker too.
    const LONG preferred = m_preferredRate;
    const std::u16string framing = m_rows[static_cast<size_t>(row)].info->framing;
    const bool started = m_rows[static_cast<size_t>(row)].logon->Start(
        [this, held, rate, preferred, framing]() -> quarn::shell::CBackgroundCall::Done {
          const HRESULT hr = held->ChangeSettings(static_cast<EBaudrate>(preferred), CComBSTR(framing.c_str()),
                                                  VARIANT_TRUE, VARIANT_TRUE);
          // Only a failed start is handled here. A change that did start ends with an event, and
          // OnProcessFinished posts the next rate; posting it here as well would run two chains on
          // one row.
          return [this, held, rate, hr] {
            if (FAILED(hr))
              PostNextRate(rate, held);
          };
        });
    // Unlike the other steps, the change is not run in place without a worker: the readers stay at
    // their rate and the chain moves on.
    if (!started)
      PostNextRate(rate, held);
  });
}

void CWizPageConfigReaders::LogOnForSwitch(int row, std::function<void()> then)
{
  NetworkRow& entry = m_rows[static_cast<size_t>(row)];
  // The row owns these records because LogOnEach gets plain pointers to them, and ScanCounted
  // still reads them after the logons.
  entry.switchRecords.clear();
  if (!entry.logon)
    entry.logon = std::make_unique<quarn::shell::CBackgroundCall>(this);
  // The network's readers and their records' identities are read on the row's worker.
  const CComPtr<IReaderNetwork> network = entry.info->network;
  const auto readReaders = [network] {
    // No value means that the collection could not be read, which is kept apart from a network
    // with no readers.
    std::optional<std::vector<CComPtr<IProximityReader>>> readers;
    CComPtr<ICollection> collection;
    if (network->get_Readers(&collection) == S_OK) {
      readers.emplace();
      ForEachReader(collection, [&](IProximityReader* reader) { readers->emplace_back(reader); });
    }
    return readers;
  };
  const auto logOn = [this, row, then](const std::optional<std::vector<CComPtr<IProximityReader>>>& readers,
                                       const std::vector<CReaderInfo::Identity>& identities) {
    // The continuation runs even without readers to log on; if it were dropped, the row would
    // never finish and the scan never end.
    if (!readers) {
      then();
      return;
    }
    // A reader that refuses the default and its stored code is asked for here: one left
    // logged off cannot be switched.
    NetworkRow& entry = m_rows[static_cast<size_t>(row)];
    std::vector<CReaderInfo*> records;
    for (size_t i = 0; i < readers->size() && i < identities.size(); ++i) {
      auto record = std::make_unique<CReaderInfo>();
      record->SetReader((*readers)[i], identities[i]);
      records.push_back(record.get());
      entry.switchRecords.push_back(std::move(record));
    }
    LogOnEach(*entry.logon, std::move(records), llInstaller, true, then);
  };
  const bool started = entry.logon->Start([readReaders, logOn]() -> quarn::shell::CBackgroundCall::Done {
    const auto readers = readReaders();
    const std::vector<CReaderInfo::Identity> identities = readers ? ReadIdentities(*readers)
                                                                  : std::vector<CReaderInfo::Identity>{};
    return [logOn, readers, identities] { logOn(readers, identities); };
  });
  if (started)
    return;
  const auto readers = readReaders();  // no worker could be made
  logOn(readers, readers ? ReadIdentities(*readers) : std::vector<CReaderInfo::Identity>{});
}

void CWizPageConfigReaders::Evaluate()
{
  // Comes back when the hold is over. The end is checked again then, as it may have moved in the
  // meantime.
  if (const ULONGLONG now = GetTickCount64(); now < m_holdUntil) {
    m_hold.Start(static_cast<DWORD>(m_holdUntil - now), [this] { Evaluate(); });
    return;
  }
  // Undone in the innermost function below, so each of the steps in between has to call its
  // continuation, or the wait cursor stays.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  m_status->setText(ResourceString(kScanCollecting));
  // The evaluation stays pending while the found readers are read and logged on (on the
  // worker).
  BuildFoundList([this] {
    FillReaderRows();
    const LONG level = m_context.AccountLevel() == llInstaller ? llInstaller : llUser;
    std::vector<CReaderInfo*> found;
    // Plain pointers into m_found: the list must not change until the logons and ReadFoundFacts
    // are through. CompareWithRegistry, the first to unlink records, runs after both.
    for (CReaderInfo* r = m_found.get(); r; r = r->GetNext())
      found.push_back(r);
    LogOnEach(m_logonCall, std::move(found), level, true, [this] {
      ReadFoundFacts([this] {
        m_evaluationPending = false;
        m_status->setText(ResourceString(kScanComplete));
        QApplication::restoreOverrideCursor();
        EvaluateLoggedOn();
      });
    });
  });
}

void CWizPageConfigReaders::ReadFoundFacts(std::function<void()> then)
{
  struct Ask {
    CReaderInfo* record;
    CComPtr<IProximityReader> reader;
    bool firmware;  // the record does not know it yet
  };
  // The questions are gathered here, so the worker deals only with the reader objects; the
  // record's pointer serves it merely as a key for the answer.
  std::vector<Ask> asks;
  for (CReaderInfo* r = m_found.get(); r; r = r->GetNext())
    asks.push_back({r, r->GetReader(), r->GetVersion(vtFirmware) < 0});
  const auto read = [asks] {
    std::vector<std::pair<CReaderInfo*, FoundFacts>> facts;
    for (const Ask& ask : asks) {
      FoundFacts fact;
      INT version = 0;
      if (ask.reader)
        ask.reader->_GetSoftwareMode(&fact.mode, &version, VARIANT_FALSE);
      // A reader in neither of these modes is asked nothing more, and CompareWithRegistry later
      // takes it out as being in error.
      const bool answers = fact.mode == smBootloader || fact.mode == smApplication;
      SHORT firmware = 0;
      // Only the low byte is kept: 0x0123 gives 0x23. If the query fails the value stays empty,
      // and the record keeps the version it had.
      if (answers && ask.firmware && SUCCEEDED(ask.reader->GetVersion(vtFirmware, &firmware)))
        fact.firmware = firmware & 0xFF;
      // The layout is read now, so the later pages find it in the reader object.
      if (fact.mode == smApplication)
        ReaderFileSystem(ask.reader);
      facts.emplace_back(ask.record, fact);
    }
    return facts;
  };
  const bool started = m_logonCall.Start([this, read, then]() -> quarn::shell::CBackgroundCall::Done {
    auto facts = read();
    return [this, facts, then] {
      m_foundFacts = facts;
      then();
    };
  });
  if (started)
    return;
  m_foundFacts = read();  // no worker could be made
  then();
}

void CWizPageConfigReaders::EvaluateLoggedOn()
{

  if (!m_unswitched.isEmpty()) {
    const QString question = ResourceString(kScanChangingFailed, m_unswitched.toStdU16String(), m_unswitchedRate);
    // Unattended, the question only goes to the log and the results stand. At 38400 nothing is
    // asked, so that rate is not offered as the preferred one.
    if (Unattended()) {
      LogUnattendedNotice(question);
    } else if (m_unswitchedRate != 38400 &&
               Message(kScanChangingFailed, question, MessageButtons::YesNo) == MessageAnswer::Yes) {
      // Yes takes over the rate the readers stayed at and scans again. The readers found so far
      // are recorded as in use first, because StartScan drops the list.
      m_preferredRate = m_unswitchedRate;
      RecordFoundInUse();
      StartScan();
      return;
    }
  }
  // False means that a new scan is already running, so nothing of this evaluation may follow.
  if (!CompareWithRegistry())
    return;
  // The readers in error leave their networks' lists on the worker: each waits for its
  // network's lock, which an exchange on the line holds.
  std::vector<std::pair<CComPtr<IReaderNetwork>, SHORT>> removals = std::exchange(m_removals, {});
  if (removals.empty()) {
    EndOfScan();
    return;
  }
  const auto remove = [removals] {
    for (const auto& [network, address] : removals)
      network->_RemoveReader(address);
  };
  // Set again while the worker removes the readers; both ways out clear it before EndOfScan.
  m_evaluationPending = true;
  const bool started = m_logonCall.Start([this, remove]() -> quarn::shell::CBackgroundCall::Done {
    remove();
    return [this] {
      m_evaluationPending = false;
      EndOfScan();
    };
  });
  if (started)
    return;
  remove();  // no worker could be made
  m_evaluationPending = false;
  EndOfScan();
}

void CWizPageConfigReaders::EndOfScan()
{
  m_done = true;
  m_rescan->setEnabled(true);
  // With nothing new, a simple run on an initialised configuration ends by itself: at once when
  // unattended, otherwise after kAutoFinishMs, which Back, Next or a rescan can stop. Other
  // unattended runs finish too, even with new readers; in the remaining cases the user goes on
  // with Next.
  if (!m_newReaders && !m_notInitialised && SimpleRun()) {
    PostWizardButtons(CPropertySheetEx::PSWIZB_FINISH);
    if (Unattended() && GetSheet())
      GetSheet()->PostPressButton(CPropertySheetEx::PSBTN_FINISH);
    else if (!Unattended())
      m_autoFinish.Start(kAutoFinishMs, [this] {
        if (GetSheet())
          GetSheet()->PostPressButton(CPropertySheetEx::PSBTN_FINISH);
      });
  } else if (Unattended()) {
    PostWizardButtons(CPropertySheetEx::PSWIZB_FINISH);
    if (GetSheet())
      GetSheet()->PostPressButton(CPropertySheetEx::PSBTN_FINISH);
  } else {
    PostWizardButtons(!m_backAllowed && SimpleRun() ? CPropertySheetEx::PSWIZB_NEXT
                                                    : CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
  }
  EnableSheetClose(true);
}

void CWizPageConfigReaders::BuildFoundList(std::function<void()> then)
{
  // The reports leave the member in one go, so each is turned into a record once and the worker
  // gets a copy of its own.
  std::vector<CComPtr<IProximityReader>> reported = std::exchange(m_reportedReaders, {});
  const bool started = m_logonCall.Start([this, reported, then]() -> quarn::shell::CBackgroundCall::Done {
    std::vector<CReaderInfo::Identity> identities = ReadIdentities(reported);
    return [this, reported, identities, then] {
      AddFound(reported, identities);
      then();
    };
  });
  if (started)
    return;
  AddFound(reported, ReadIdentities(reported));  // no worker could be made
  then();
}

std::vector<CReaderInfo::Identity> CWizPageConfigReaders::ReadIdentities(
    const std::vector<CComPtr<IProximityReader>>& readers)
{
  // One identity for each reader, in the same order: AddFound and LogOnForSwitch pair the two
  // lists by index.
  std::vector<CReaderInfo::Identity> identities;
  identities.reserve(readers.size());
  for (const CComPtr<IProximityReader>& reader : readers)
    identities.push_back(CReaderInfo::ReadIdentity(reader));
  return identities;
}

void CWizPageConfigReaders::AddFound(const std::vector<CComPtr<IProximityReader>>& readers,
                                     const std::vector<CReaderInfo::Identity>& identities)
{
  for (size_t i = 0; i < readers.size() && i < identities.size(); ++i) {
    const CComPtr<IProximityReader>& reader = readers[i];
    // A reader met again (at another rate) stays one record, in the order first met, with
    // the network's latest object for it.
    CReaderInfo* same = nullptr;
    for (CReaderInfo* r = m_found.get(); r && !same; r = r->GetNext())
      if (r->GetSerialNumber() == identities[i].serialNumber)
        same = r;
    if (same) {
      // For a reader found at 9600 and, after its switch, again at 19200, the second report ends
      // here: the serial number matches, and the record moves on to the later object and identity.
      same->SetReader(reader, identities[i]);
      continue;
    }
    auto record = std::make_unique<CReaderInfo>();
    record->SetReader(reader, identities[i]);
    if (!m_found)
      m_found = std::move(record);
    else
      m_found->Append(std::move(record));
  }
}

void CWizPageConfigReaders::FillReaderRows()
{
  m_model->clear();
  // The fourth column now holds the reader's name, so the progress display has to go.
  m_list->SetProgressColumn(-1);
  m_model->setHorizontalHeaderLabels({ResourceString(kNetwork), ResourceString(kColumnAddress),
                                      ResourceString(kColumnSerialNumber), ResourceString(kColumnReader)});
  const int widths[] = {100, 70, 100, 160};
  for (int c = 0; c < 4; ++c) {
    // Takes back the stretched and fixed widths that SetScanColumns gave the comment and progress
    // columns.
    m_list->header()->setSectionResizeMode(c, QHeaderView::Interactive);
    m_list->setColumnWidth(c, widths[c]);
  }
  FitListColumns(m_list);
  for (CReaderInfo* r = m_found.get(); r; r = r->GetNext()) {
    CComPtr<IReaderNetwork> network;
    if (r->GetReader())
      r->GetReader()->get_Network(&network);
    // The name its network's row holds (asking the network for its port would wait for its
    // lock); without a network the record keeps its default name (text 7011).
    const int row = network ? RowOf(network) : -1;
    const QString networkName = QString::fromStdU16String(row >= 0 ? m_rows[static_cast<size_t>(row)].info->name
                                                                   : CNetworkInfo(nullptr).name);
    QList<QStandardItem*> cells{new QStandardItem(networkName),
                                new QStandardItem(QString::number(r->GetNetworkAddress())),
                                new QStandardItem(SerialText(r->GetSerialNumber())),
                                new QStandardItem(QString::fromStdU16String(r->GetName()))};
    if (kImageReader < m_images.size())
      cells[0]->setIcon(m_images[kImageReader]);
    // The serial number is the row's key: CompareWithRegistry finds rows through it, since row
    // numbers shift when a reader in error is removed.
    cells[0]->setData(QVariant::fromValue(static_cast<qlonglong>(r->GetSerialNumber())), Qt::UserRole);
    m_model->appendRow(cells);
  }
  m_count->setText(QString::number(m_model->rowCount()));
  m_countLabel->show();
  m_count->show();
}

// Sorts the registry's records into known ones (in use and found) and lost ones (in use, not
// found) and deletes the rest that were not found. It may then offer a new scan for the lost ones,
// and last checks each found reader, dropping those in error and copying new ones to m_new. False
// means that a new scan was started.
bool CWizPageConfigReaders::CompareWithRegistry()
{
  // Unattended runs and scans for the first reader only see part of the installation:
  // they forget no record and change no "InUse".
  const bool partial = Unattended() || (m_context.options && m_context.options->ScanForFirstReader);
  std::vector<LONG> known;
  QString lost;
  {
    CRegistry readers;
    if (readers.Open(HKEY_LOCAL_MACHINE, quarn::settings::kReadersKey) == ERROR_SUCCESS) {
      const std::vector<std::u16string> names = SubkeyNames(readers);
      const QString parameter = ResourceString(kParameterTextBase).section(QLatin1Char('\n'), 0, 0);
      for (const std::u16string& name : names) {
        const QString keyName = QString::fromStdU16String(name);
        bool numeric = false;
        // Keys are named by the serial number in decimal. A name that is not a number matches no
        // found reader and is treated like the record of an absent one.
        const LONG serial = keyName.toLong(&numeric);
        CReaderInfo* found = nullptr;
        for (CReaderInfo* r = m_found.get(); numeric && r && !found; r = r->GetNext())
          if (r->GetSerialNumber() == serial)
            found = r;
        CRegistry key;
        DWORD inUse = 0;
        char16_t stored[64] = {};
        if (key.Open(readers, name.c_str()) == ERROR_SUCCESS) {
          key.QueryDWORD(u"InUse", inUse);
          key.QueryString(nullptr, stored, 64);
        }
        // Closed before DeleteKey below may remove it.
        key.Close();
        // A found reader whose record is not in use keeps the record but does not get into known,
        // so it is treated as new further down.
        if (inUse == 1) {
          if (found)
            known.push_back(serial);
          else
            AppendLimited(
                lost,
                QStringLiteral("\n- %1 (%2: %3)").arg(QString::fromStdU16String(stored), parameter, SerialText(serial)),
                kMaxLostChars);
        } else if (!found && !partial) {
          readers.DeleteKey(name.c_str());
        }
      }
    }
  }

  const bool showMissing = m_context.options && m_context.options->ShowMissingReaders;
  if (showMissing && !lost.isEmpty()) {
    if (partial) {
      if (Unattended())
        LogUnattendedNotice(ResourceString(kReadersLost, lost.toStdU16String()));
    } else if (Message(kReadersLost, ResourceString(kReadersLost, lost.toStdU16String()), MessageButtons::YesNo) ==
               MessageAnswer::Yes) {
      StartScan();
      return false;
    } else {
      // No accepts the loss: all records are set to not in use and the found readers then back to
      // in use. A later full scan that still misses the others deletes their records.
      CRegistry readers;
      if (readers.Open(HKEY_LOCAL_MACHINE, quarn::settings::kReadersKey) == ERROR_SUCCESS) {
        for (const std::u16string& name : SubkeyNames(readers)) {
          CRegistry key;
          if (key.Open(readers, name.c_str()) == ERROR_SUCCESS)
            key.SetDWORD(u"InUse", 0);
        }
      }
      RecordFoundInUse();
    }
  }

  bool allFast = true;
  for (CReaderInfo* r = m_found.get(); r;) {
    // Taken before the checks, because a reader in error is unlinked below and its record may be
    // gone by the end of the round.
    CReaderInfo* next = r->GetNext();
    IProximityReader* reader = r->GetReader();
    // What the worker read of the reader after the logons (of every record of the list).
    const auto fact = std::find_if(m_foundFacts.begin(), m_foundFacts.end(),
                                   [r](const auto& entry) { return entry.first == r; });
    const FoundFacts facts = fact != m_foundFacts.end() ? fact->second : FoundFacts{};
    const ESoftwareMode mode = facts.mode;
    if (mode != smBootloader && mode != smApplication) {
      Message(kScanReaderInError,
              ResourceString(kScanReaderInError, r->GetName(), static_cast<LONG>(r->GetNetworkAddress())),
              MessageButtons::Ok);
      // The network is fetched while the record still holds its reader. Taking the reader off the
      // network's list is left to EvaluateLoggedOn, which does it on the worker.
      CComPtr<IReaderNetwork> network;
      if (reader && SUCCEEDED(reader->get_Network(&network)) && network)
        m_removals.emplace_back(network, r->GetNetworkAddress());
      for (int row = 0; row < m_model->rowCount(); ++row)
        if (m_model->item(row, 0)->data(Qt::UserRole).toLongLong() == r->GetSerialNumber()) {
          m_model->removeRow(row);
          break;
        }
      // Unlink the record from the found list.
      if (r == m_found.get()) {
        // The rest of the chain is detached first, so that letting go of the old head does not
        // take the following records with it.
        std::unique_ptr<CReaderInfo> rest = r->DetachNext();
        m_found = std::shared_ptr<CReaderInfo>(rest.release());
      } else {
        CReaderInfo* previous = m_found.get();
        while (previous->GetNext() != r)
          previous = previous->GetNext();
        previous->RemoveNext();
      }
      m_count->setText(QString::number(m_model->rowCount()));
      r = next;
      continue;
    }
    r->SetSoftwareMode(mode);
    if (r->GetVersion(vtFirmware) < 0 && facts.firmware)
      r->SetVersion(vtFirmware, *facts.firmware);
    const LONG firmware = r->GetVersion(vtFirmware);
    // Readers in the bootloader do not stand in the way of the fast timeout. An unknown version is
    // negative and therefore counts as too old.
    if (mode == smApplication && firmware < kFastTimeoutFirmware)
      allFast = false;
    const bool isKnown = std::find(known.begin(), known.end(), r->GetSerialNumber()) != known.end();
    // New here also covers readers that need attention: one in the bootloader or with firmware
    // below kNewReaderFirmware is listed even if the registry knows it.
    if (mode == smBootloader || !isKnown || firmware < kNewReaderFirmware) {
      for (int row = 0; row < m_model->rowCount(); ++row)
        if (m_model->item(row, 0)->data(Qt::UserRole).toLongLong() == r->GetSerialNumber() &&
            kImageNewReader < m_images.size())
          m_model->item(row, 0)->setIcon(m_images[kImageNewReader]);
      // A copy, because the record itself stays linked in the found list and can stand in one
      // chain only.
      auto copy = std::make_unique<CReaderInfo>();
      copy->CopyFrom(*r, false);
      copy->SetVersion(vtFirmware, firmware);
      if (!m_new)
        m_new = std::move(copy);
      else
        m_new->Append(std::move(copy));
      m_newReaders = true;
    }
    r = next;
  }
  if (allFast)
    ForEachNetwork(m_context.api, [](IReaderNetwork* network) { network->SetFastTimeout(VARIANT_TRUE); });
  SetBool(u"NewReadersFound", m_newReaders);
  return true;
}

void CWizPageConfigReaders::RecordFoundInUse()
{
  for (CReaderInfo* r = m_found.get(); r; r = r->GetNext()) {
    // The stored record is loaded first, so that Save changes the in-use mark without losing what
    // was stored for a known reader.
    r->Load(r->GetSerialNumber());
    r->SetInUse(1);
    r->Save();
  }
}

void CWizPageConfigReaders::Publish()
{
  SetReaderList(u"FoundReaders", m_found);
  SetReaderList(u"NewReaders", m_new);
  // Taken from the list itself rather than from m_newReaders, because OnSetActive may have
  // replaced m_new with the store's list since the scan.
  SetBool(u"NewReadersFound", static_cast<bool>(m_new));
  m_published = true;
}
