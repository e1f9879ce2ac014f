/*
 * Runs the wizard that changes a reader network's speed and scan range. Its pages share one
 * NetworkSettingsData: the network page loads the record of the chosen port, the properties and
 * scanning pages put the operator's choices into it in OnApply, the progress page carries them out
 * and the finish page shows the result. The progress page is a chain of steps: a background call
 * does the part that may wait and hands back a closure that goes on, and most steps run directly
 * when no worker starts. While the line is being switched, the network's events drive the page,
 * and m_changing tells whether they still count.
 */
#include "NetworkSettingsWizard.h"

#include "AddressBox.h"
#include "ConfigWizard.h"
#include "DialogText.h"

#include "gui/controls/ListColumns.h"
#include "gui/controls/NoteCtrl.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "platform/registry/Registry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

using quarn::shell::MessageAnswer;
using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;
using quarn::shell::ResourceString;

namespace {

constexpr UINT kTextXbps = 7015;
constexpr UINT kTitle = 8800;
constexpr UINT kTitleNetwork = 8801;
constexpr UINT kTitleProgress = 8802;
constexpr UINT kTitleProperties = 8803;
constexpr UINT kSubTitleNetwork = 8804;
constexpr UINT kSubTitleProgress = 8805;
constexpr UINT kSubTitleProperties = 8806;
constexpr UINT kTextPressNext = 8808;
constexpr UINT kColumnAddress = 8809;
constexpr UINT kColumnBps = 8810;
constexpr UINT kColumnComment = 8811;
constexpr UINT kColumnNetwork = 8812;
constexpr UINT kColumnPort = 8813;
constexpr UINT kColumnReader = 8814;
constexpr UINT kTextApplying = 8815;
constexpr UINT kTextError = 8816;
constexpr UINT kTextNoNetworks = 8817;
constexpr UINT kTextNotAllChanged = 8818;
constexpr UINT kTextNotFound = 8819;
constexpr UINT kTextNotLoggedOn = 8820;
constexpr UINT kTextSomeNotLoggedOn = 8821;
constexpr UINT kTextSuccess = 8822;
constexpr UINT kTextUnknown = 8823;
constexpr UINT kTextUpdated = 8824;
constexpr UINT kTitleScanning = 8825;
constexpr UINT kSubTitleScanning = 8826;

// Controls of the pages whose texts the dialog resources hold.
constexpr UINT kWelcome = 1500;
// The same number as kWelcome without a clash, because DialogText looks a control up together with
// its page's dialog id.
constexpr UINT kCompleting = 1500;
constexpr UINT kSpeedLabel = 1504;
constexpr UINT kUpdateReaders = 1505;
constexpr UINT kNote = 104;
constexpr UINT kScanNetwork = 3024;
constexpr UINT kFromLabel = 3025;
constexpr UINT kToLabel = 3026;

constexpr UINT kBitmapNetworks = 207;
constexpr UINT kBitmapHeader = 210;
constexpr UINT kBitmapWatermark = 226;

constexpr int kBackNext = CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT;
constexpr LONG kDefaultMaximumBaudrate = 38400;
constexpr LONG kOfferedRates[] = {9600, 19200, 38400, 57600};

// The offered speeds' upper bound: HKCU Software\Tarvelo\Quarn "MaximumBaudrate".
LONG MaximumBaudrate()
{
  // The default stands when the key cannot be opened.
  DWORD maximum = kDefaultMaximumBaudrate;
  CRegistry key;
  if (key.Open(HKEY_CURRENT_USER, u"Software\\Tarvelo\\Quarn") == ERROR_SUCCESS)
    key.QueryDWORD(u"MaximumBaudrate", maximum);
  return static_cast<LONG>(maximum);
}

// Each pair holds the resource id of a header text and a column width; the order of the pairs is
// the order of the columns.
void SetColumns(QStandardItemModel* model, QTreeView* list, std::initializer_list<std::pair<UINT, int>> columns)
{
  QStringList labels;
  for (const auto& column : columns)
    labels << ResourceString(column.first);
  model->setHorizontalHeaderLabels(labels);
  int index = 0;
  for (const auto& column : columns)
    list->setColumnWidth(index++, column.second);
  FitListColumns(list);
}

}  // namespace

// ---- shared data ---------------------------------------------------------------------------------------

NetworkSettingsData::NetworkSettingsData(quarn::shell::AppContext& context) : context(context)
{
  // With scanning off, DoWork only stores settings and switches no line.
  record.scan = false;
}

// A null reader is skipped and leaves the result as it was. OnProcessInfo passes one when an event
// carries no reader object.
void NetworkSettingsData::AddReader(IProximityReader* reader, LONG tag)
{
  if (!reader)
    return;
  AddReader(CReaderInfo(reader, tag), tag);
}

void NetworkSettingsData::AddReader(const CReaderInfo& record, LONG tag)
{
  userwizard::AppendResult(readers, record, tag);
  // One listed reader, changed or not, is enough to make the result a list; the finish page works
  // out from the tags whether all of them were changed.
  result = ENetworkChangeResult::ReaderList;
}

// Success is the starting value. The endings that call EndWork directly instead of Finish rely on
// it: they leave it standing unless a reader was added or a failure was noted on the way.
void NetworkSettingsData::ClearResult()
{
  result = ENetworkChangeResult::Success;
  readers.reset();
}

// ---- start ---------------------------------------------------------------------------------------------

CPageNetworkSettingsStart::CPageNetworkSettingsStart()
  : CPageUserStart(kDialogId, kWelcome, ResourceString(kTitle))
{
}

// ---- network -------------------------------------------------------------------------------------------

CPageNetworkSettingsNetwork::CPageNetworkSettingsNetwork(NetworkSettingsData& data)
  : CWizPageBase(kDialogId), m_data(data)
{
  setWindowTitle(ResourceString(kTitle));
  SetHeaderTitle(ResourceString(kTitleNetwork));
  SetHeaderSubTitle(ResourceString(kSubTitleNetwork));
}

void CPageNetworkSettingsNetwork::OnInitPage()
{
  m_rows = new QStandardItemModel(0, 3, this);
  m_list = userwizard::MakeList("networkList", m_rows, this);
  m_list->setIconSize(QSize(16, 16));
  SetColumns(m_rows, m_list, {{kColumnNetwork, 150}, {kColumnPort, 50}, {kColumnBps, 100}});
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_list);
}

// Rebuilds the list from the API whenever the page becomes active, so a return to the page picks
// up the current networks but starts again with the first row selected.
void CPageNetworkSettingsNetwork::Fill()
{
  m_rows->removeRows(0, m_rows->rowCount());
  IApplication* api = m_data.context.api;
  if (!api)
    return;
  QList<QPixmap> images;
  LoadImageListBitmap(&images, kBitmapNetworks, 16);
  const bool listed = ForEachNetwork(api, [&](IReaderNetwork* network) {
    const CNetworkInfo info(network);
    // A network the program does not scan carries the no-entry image.
    const int image = info.scan ? 0 : 1;
    auto* name = new QStandardItem(QString::fromStdU16String(info.name));
    if (image < images.size())
      name->setIcon(images[image]);
    // LoadSelected finds the network by this port. It has to sit on the item of column 0, since
    // that is the index selectedRows() returns.
    name->setData(info.portNumber, Qt::UserRole);
    m_rows->appendRow({name, new QStandardItem(QString::number(info.portNumber)),
                       new QStandardItem(ResourceString(kTextXbps, info.baudRate))});
  });
  if (!listed && m_data.context.messageBox)
    ShowResourceMessage(*m_data.context.messageBox, this, kTextNoNetworks, MessageIcon::Warning, MessageButtons::Ok);
  // Selecting the first row gives LoadSelected a port without a click. With an empty list nothing
  // is selected and the record is loaded for port 0.
  if (m_rows->rowCount() > 0) {
    const QModelIndex first = m_rows->index(0, 0);
    m_list->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_list->scrollTo(first);
  }
}

int CPageNetworkSettingsNetwork::OnSetActive()
{
  PostWizardButtons(kBackNext);
  Fill();
  return 0;
}

// Replaces the shared record with the stored one of the selected port. Changes that were made to
// the record but not saved are lost, so this has to come before the later pages write their
// fields.
void CPageNetworkSettingsNetwork::LoadSelected()
{
  const QModelIndexList selected = m_list->selectionModel()->selectedRows();
  const SHORT port = selected.isEmpty() ? 0 : static_cast<SHORT>(selected.first().data(Qt::UserRole).toInt());
  m_data.record.Load(port);
  // Remembered before the properties page overwrites baudRate: NetworkFound saves this speed for
  // the time of the change, and OnProcessFinished falls back on it when the line's speed cannot be
  // read.
  m_data.storedBaudRate = m_data.record.baudRate;
}

// The record is needed as soon as the page is left, because the properties and scanning pages fill
// their controls from it when they become active.
int CPageNetworkSettingsNetwork::OnWizardNext()
{
  LoadSelected();
  return 0;
}

// Starts again from the stored record, so the OnApply of the properties and scanning pages must
// run after this one to put the operator's choices back in.
int CPageNetworkSettingsNetwork::OnApply()
{
  LoadSelected();
  return 0;
}

// ---- properties ----------------------------------------------------------------------------------------

CPageNetworkSettingsProperties::CPageNetworkSettingsProperties(NetworkSettingsData& data)
  : CWizPageBase(kDialogId), m_data(data)
{
  setWindowTitle(ResourceString(kTitle));
  SetHeaderTitle(ResourceString(kTitleProperties));
  SetHeaderSubTitle(ResourceString(kSubTitleProperties));
}

// The count may still be running when the page goes. Its call is handed over to Leave instead of
// being destroyed along with the page's other members.
CPageNetworkSettingsProperties::~CPageNetworkSettingsProperties()
{
  quarn::shell::CBackgroundCall::Leave(std::move(m_count));
}

void CPageNetworkSettingsProperties::OnInitPage()
{
  m_speed = new QComboBox(this);
  m_speed->setObjectName(QStringLiteral("speedBox"));
  const LONG maximum = MaximumBaudrate();
  // The speed is attached to each entry as an int, which is the form OnSetActive searches for with
  // findData and OnApply reads back. With the default maximum of 38400 the box offers 9600, 19200
  // and 38400, and 57600 is left out.
  for (LONG rate : kOfferedRates)
    if (rate <= maximum)
      m_speed->addItem(ResourceString(kTextXbps, rate), static_cast<int>(rate));
  m_updateReaders = new QCheckBox(DialogText(kDialogId, kUpdateReaders), this);
  m_updateReaders->setObjectName(QStringLiteral("updateReaders"));
  m_updateReaders->setChecked(true);
  m_note = MakeNoteCtrl(DialogText(kDialogId, kNote), this);
  m_note->setObjectName(QStringLiteral("warningNote"));
  m_note->show();

  auto* speedLabel = new QLabel(DialogText(kDialogId, kSpeedLabel), this);
  speedLabel->setBuddy(m_speed);
  auto* speedRow = new QHBoxLayout;
  speedRow->addWidget(speedLabel);
  speedRow->addWidget(m_speed);
  speedRow->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(speedRow);
  layout->addSpacing(fontMetrics().height() / 2);
  layout->addWidget(m_updateReaders);
  layout->addStretch();
  layout->addWidget(m_note);
}

int CPageNetworkSettingsProperties::OnSetActive()
{
  PostWizardButtons(kBackNext);
  // A stored speed that is not offered selects nothing; the record then keeps it.
  m_speed->setCurrentIndex(m_speed->findData(static_cast<int>(m_data.record.baudRate)));
  // The network's readers are counted on the worker: the box to change them waits for it.
  const CComPtr<IApplication> api = m_data.context.api;
  const SHORT port = m_data.record.portNumber;
  // Works on its own copies of the API pointer and the port, so that the worker touches neither
  // the page nor the shared record. A network that is not found counts as having no readers, which
  // leaves the box disabled.
  const auto count = [api, port] {
    LONG readers = 0;
    CComPtr<IReaderNetwork> network;
    if (api && api->FindReaderNetwork(port, &network) == S_OK && network && FAILED(network->get_ReaderCount(&readers)))
      readers = 0;
    return readers;
  };
  if (!m_count)
    m_count = std::make_unique<quarn::shell::CBackgroundCall>();
  if (m_count->IsRunning())
    return 0;  // the running count sets the box
  m_updateReaders->setEnabled(false);
  // The worker only counts; the check box is set in the returned closure.
  const bool started = m_count->Start([this, count]() -> quarn::shell::CBackgroundCall::Done {
    const LONG readers = count();
    return [this, readers] { m_updateReaders->setEnabled(readers > 0); };
  });
  if (!started)
    m_updateReaders->setEnabled(count() > 0);  // no worker could be made
  return 0;
}

int CPageNetworkSettingsProperties::OnApply()
{
  if (m_speed->currentIndex() >= 0)
    m_data.record.baudRate = m_speed->currentData().toInt();
  // A ticked box counts even while it is disabled.
  m_data.updateReaders = m_updateReaders->isChecked();
  return 0;
}

// ---- scanning ------------------------------------------------------------------------------------------

CPageNetworkSettingsScanning::CPageNetworkSettingsScanning(NetworkSettingsData& data)
  : CWizPageBase(kDialogId), m_data(data)
{
  setWindowTitle(ResourceString(kTitle));
  SetHeaderTitle(ResourceString(kTitleScanning));
  SetHeaderSubTitle(ResourceString(kSubTitleScanning));
}

void CPageNetworkSettingsScanning::OnInitPage()
{
  m_scan = new QCheckBox(DialogText(kDialogId, kScanNetwork), this);
  m_scan->setObjectName(QStringLiteral("scanNetwork"));
  m_from = new CAddressBox(this);
  m_from->setObjectName(QStringLiteral("fromAddress"));
  m_to = new CAddressBox(this);
  m_to->setObjectName(QStringLiteral("toAddress"));
  for (CAddressBox* box : {m_from, m_to}) {
    // A number above the highest address becomes the highest when the field is left.
    connect(box, &QSpinBox::editingFinished, box, [box] {
      if (box->value() > CAddressBox::kMaxAddress)
        box->setValue(CAddressBox::kMaxAddress);
    });
  }
  connect(m_scan, &QCheckBox::toggled, this, [this] { EnableRange(); });

  auto* range = new QFormLayout;
  range->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  range->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  range->addRow(DialogText(kDialogId, kFromLabel), m_from);
  range->addRow(DialogText(kDialogId, kToLabel), m_to);
  range->setContentsMargins(fontMetrics().averageCharWidth() * 3, 0, 0, 0);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_scan);
  layout->addLayout(range);
  layout->addStretch();
}

// The two address fields can be edited only while scanning is ticked, but OnApply stores their
// values in either case, so a range survives switching the scan off.
void CPageNetworkSettingsScanning::EnableRange()
{
  const bool on = m_scan->isChecked();
  m_from->setEnabled(on);
  m_to->setEnabled(on);
}

int CPageNetworkSettingsScanning::OnSetActive()
{
  PostWizardButtons(kBackNext);
  m_from->setValue(m_data.record.scanStart);
  m_to->setValue(m_data.record.scanEnd);
  m_scan->setChecked(m_data.record.scan);
  // Called here as well because setChecked emits toggled only when the state changes; a box that
  // already had the record's value would leave the fields' enabled state unset.
  EnableRange();
  return 0;
}

int CPageNetworkSettingsScanning::OnApply()
{
  // The addresses are taken as they stand: a start above the end is the operator's to keep
  // (the network's scan then reports the range as invalid). A number still above the highest
  // address (the field not yet left) is the highest.
  m_data.record.scan = m_scan->isChecked();
  m_data.record.scanStart = static_cast<SHORT>(std::min(m_from->value(), CAddressBox::kMaxAddress));
  m_data.record.scanEnd = static_cast<SHORT>(std::min(m_to->value(), CAddressBox::kMaxAddress));
  return 0;
}

// ---- progress ------------------------------------------------------------------------------------------

CNetworkSettingsProgress::CNetworkSettingsProgress(NetworkSettingsData& data)
  : CPageProgress(kTitle, kTitleProgress, kSubTitleProgress, true), m_data(data)
{
}

// A change may still be under way when the page is destroyed; without this the network would go on
// sending its events to an object that is gone.
CNetworkSettingsProgress::~CNetworkSettingsProgress()
{
  UnadviseAll();
}

int CNetworkSettingsProgress::OnSetActive()
{
  const int result = CPageProgress::OnSetActive();
  // While work is running the status text belongs to the current step, and the prompt would
  // overwrite it.
  if (!IsRunning())
    StatusText()->setText(ResourceString(kTextPressNext));
  return result;
}

// Stores the record with the given speed but leaves the operator's choice in memory, because
// StartChange still needs it. With 9600 stored and 19200 chosen, SaveRecord(9600) writes 9600 and
// then puts 19200 back into baudRate, which is the rate ChangeSettings receives.
void CNetworkSettingsProgress::SaveRecord(LONG baudRate)
{
  CNetworkInfo& record = m_data.record;
  const LONG chosen = record.baudRate;
  record.baudRate = baudRate;
  record.Save();
  record.baudRate = chosen;
}

// Ends the event subscription before dropping the pointer, since Unadvise needs the network it was
// made on. Does nothing when the record holds no network, so it can be called at the start of a
// run as well as at its end.
void CNetworkSettingsProgress::ReleaseNetwork()
{
  if (m_data.record.network) {
    Unadvise(m_data.record.network);
    m_data.record.network.Release();
  }
}

// Overwrites whatever result was collected, a reader list included, though the listed readers
// themselves stay. Endings that must keep the collected result call EndWork directly.
void CNetworkSettingsProgress::Finish(ENetworkChangeResult result)
{
  m_data.result = result;
  EndWork(CPageNetworkSettingsFinish::kDialogId);
}

// Logs the readers on one after another before the line is switched. m_prepared is the index of
// the next reader to take, m_preparing the record being worked on, and m_preparedRecords the ones
// done, which OnProcessInfo uses later.
void CNetworkSettingsProgress::PrepareReaders(std::vector<CComPtr<IProximityReader>> readers)
{
  m_toPrepare = std::move(readers);
  m_preparedRecords.clear();
  m_prepared = 0;
  PrepareNextReader();
}

// Each call puts away the record just finished, logged on or not, and takes the next reader; after
// the last one the change starts. With two readers it runs three times: the first call takes
// reader 0, the second keeps its record and takes reader 1, the third keeps that record and calls
// StartChange. An empty list starts the change at once.
void CNetworkSettingsProgress::PrepareNextReader()
{
  if (m_preparing)
    m_preparedRecords.push_back(std::move(m_preparing));
  if (m_prepared >= m_toPrepare.size()) {
    StartChange();
    return;
  }
  // The reader's record takes its identity, read on the worker, and its stored codes.
  CComPtr<IProximityReader> reader = m_toPrepare[m_prepared++];
  const bool started = m_call->Start([this, reader]() -> quarn::shell::CBackgroundCall::Done {
    const CReaderInfo::Identity identity = CReaderInfo::ReadIdentity(reader);
    return [this, reader, identity] { PrepareReader(reader, identity); };
  });
  if (!started)
    PrepareReader(reader, CReaderInfo::ReadIdentity(reader));  // no worker could be made
}

void CNetworkSettingsProgress::PrepareReader(IProximityReader* readerObject, const CReaderInfo::Identity& identity)
{
  // A reader that does not answer, is not in application mode or cannot be logged on cannot
  // take the new speed: the operator is told and chooses whether it is listed (Yes); either
  // answer goes on with the other readers and with the change.
  CComPtr<IProximityReader> reader = readerObject;
  // Held by the page rather than on the stack, because the closures below use the record after
  // this method has returned.
  m_preparing = std::make_unique<CReaderInfo>();
  m_preparing->SetReader(reader, identity);
  const ReaderLogonContext logon = userwizard::LogonContext(m_data.context, GetSheet());
  // The logon is split so that only its middle part runs on the worker: the request is built from
  // the record here, RunReaderLogon works from the request alone, and FinishReaderLogon takes the
  // record and the readout in the closure that follows.
  const ReaderLogonRequest request = PrepareReaderLogon(*m_preparing, logon);
  // With No, or without a message box, the reader is not added here. The two flags together are
  // the exact tag by which the finish page chooses its "not logged on" comment.
  auto ask = [this] {
    if (m_data.context.messageBox &&
        ShowResourceMessage(*m_data.context.messageBox, this, kTextNotLoggedOn, MessageIcon::Warning,
                            MessageButtons::YesNo, m_preparing->GetName()) == MessageAnswer::Yes)
      m_data.AddReader(*m_preparing, kReaderNotChanged | kReaderNotLoggedOn);
    PrepareNextReader();
  };
  const bool started = m_call->Start([reader, request, logon, ask, this]() -> quarn::shell::CBackgroundCall::Done {
    ESoftwareMode mode = smUnknown;
    const bool application = SUCCEEDED(reader->get_SoftwareMode(&mode)) && mode == smApplication;
    // Stays empty when the mode cannot be read or is not application mode. No logon is tried then,
    // and the closure goes to the question just as it does after a failed logon.
    std::optional<ReaderLogonReadout> readout;
    if (application)
      readout = RunReaderLogon(request);
    return [this, readout, logon, ask] {
      if (readout && FinishReaderLogon(*m_preparing, *readout, true, logon))
        PrepareNextReader();
      else
        ask();
    };
  });
  // Without a worker no logon is attempted at all: the reader is treated like one that could not
  // be logged on.
  if (!started)
    ask();
}

void CNetworkSettingsProgress::DoWork()
{
  // Comes first because it makes the pages write their choices into the record, and the network
  // page reloads the record on the way. Everything below reads the outcome.
  GetSheet()->Apply();
  PostWizardButtons(0);
  // A second run must not show the readers or the failure of the one before, nor keep listening to
  // its network.
  m_data.ClearResult();
  ReleaseNetwork();
  CNetworkInfo& record = m_data.record;

  // Where no line is switched, the settings are only stored.
  if (!record.scan) {
    SaveRecord(record.baudRate);
    Finish(ENetworkChangeResult::Success);
    return;
  }
  // The network is looked up, asked whether it is open and for its readers on the worker:
  // each question waits while another thread has the line.
  if (!m_call)
    m_call = std::make_unique<quarn::shell::CBackgroundCall>(this);
  // The lambda gets the API pointer, port and flag as copies and returns all it found in one
  // value, so it can run on the worker or, if none starts, right here.
  const auto lookUp = [api = CComPtr<::IApplication>(m_data.context.api), port = record.portNumber,
                       withReaders = m_data.updateReaders] {
    NetworkLookup found;
    // Compared with S_OK rather than tested with SUCCEEDED, so that S_FALSE counts as not found,
    // as does a null pointer.
    if (!api || api->FindReaderNetwork(port, &found.network) != S_OK || !found.network) {
      found.network.Release();
      return found;
    }
    VARIANT_BOOL connected = VARIANT_FALSE;
    found.connected = SUCCEEDED(found.network->get_IsConnected(&connected)) && connected == VARIANT_TRUE;
    CComPtr<ICollection> readers;
    // The readers are collected only when the line is open and they are to be changed too. The
    // vector holds a counted reference to each, which keeps them alive after the enumeration for
    // the logons that follow.
    if (found.connected && withReaders && SUCCEEDED(found.network->get_Readers(&readers)))
      ForEachReader(readers, [&found](IProximityReader* reader) { found.readers.emplace_back(reader); });
    return found;
  };
  const bool started = m_call->Start([this, lookUp]() -> quarn::shell::CBackgroundCall::Done {
    const NetworkLookup found = lookUp();
    return [this, found] { NetworkFound(found); };
  });
  if (!started)
    NetworkFound(lookUp());  // no worker could be made
}

// Decides how the run goes on. A network that is missing or not connected has no line to switch,
// so the chosen speed is stored at once and the run ends; only a connected one goes on to the
// logons and the change.
void CNetworkSettingsProgress::NetworkFound(const NetworkLookup& found)
{
  CNetworkInfo& record = m_data.record;
  if (!found.network) {
    SaveRecord(record.baudRate);
    Finish(ENetworkChangeResult::NotFound);
    return;
  }
  record.network = found.network;
  if (!found.connected) {
    SaveRecord(record.baudRate);
    Finish(ENetworkChangeResult::Success);
    return;
  }

  // The line is switched: the record keeps the speed it had until the change has ended.
  SaveRecord(m_data.storedBaudRate);
  StatusText()->setText(ResourceString(kTextApplying));
  if (m_data.updateReaders)
    PrepareReaders(found.readers);
  else
    StartChange();
}

void CNetworkSettingsProgress::StartChange()
{
  CNetworkInfo& record = m_data.record;
  // Subscribing and setting m_changing both come before the change is started. Its events can
  // arrive before ChangeSettings has returned, and the handlers ignore them while m_changing is
  // false.
  Advise(record.network);
  m_changing = true;
  // The start of the change waits for the line too: on the worker.
  const auto change = [network = record.network, rate = record.baudRate, framing = record.framing,
                       update = m_data.updateReaders] {
    return network->ChangeSettings(static_cast<EBaudrate>(rate), CComBSTR(framing.c_str()),
                                   update ? VARIANT_TRUE : VARIANT_FALSE, VARIANT_TRUE);
  };
  const bool started = m_call->Start([this, change]() -> quarn::shell::CBackgroundCall::Done {
    const HRESULT hr = change();
    return [this, hr] { ChangeStarted(hr); };
  });
  if (!started)
    ChangeStarted(change());  // no worker could be made
}

// Handles what ChangeSettings returned, which may be after the events have already ended the
// change. S_FALSE and a failure end the run here; any other success leaves the ending to
// OnProcessFinished.
void CNetworkSettingsProgress::ChangeStarted(HRESULT hr)
{
  if (!m_changing)
    return;  // the change's events came first and ended it
  CNetworkInfo& record = m_data.record;
  if (hr == S_FALSE) {
    // The line already runs at this speed and framing.
    m_changing = false;
    ReleaseNetwork();
    SaveRecord(record.baudRate);
    // Ends without Finish, so that readers the operator chose to list during the logons still
    // show; with none listed the result remains Success.
    EndWork(CPageNetworkSettingsFinish::kDialogId);
    return;
  }
  if (SUCCEEDED(hr))
    return;  // the change's events lead on
  // Nothing is saved on this path: the record on disk keeps the earlier speed that NetworkFound
  // wrote. Readers listed during the logons stay and are shown below the error text.
  m_changing = false;
  ReleaseNetwork();
  Finish(ENetworkChangeResult::Failure);
}

// Like the other two handlers, it answers S_OK and does nothing for other process types or when no
// change of this page is running.
HRESULT CNetworkSettingsProgress::OnProcessStarted(EProcessType type, IDispatch*)
{
  if (type != ptChangingNetworkSettings || !m_changing)
    return S_OK;
  StatusText()->setText(ResourceString(kTextApplying));
  UsePlainBar();
  // The range is in percent because OnProcessInfo sets the bar from a percentage.
  ProgressBar()->setRange(0, 100);
  ProgressBar()->setValue(0);
  return S_OK;
}

HRESULT CNetworkSettingsProgress::OnProcessInfo(EProcessType type, IDispatch*, ESubProcessType subType,
                                                const VARIANT& info)
{
  if (type != ptChangingNetworkSettings || !m_changing)
    return S_OK;
  if (subType == sptProgress) {
    UsePlainBar();
    // The report is converted into a variant of its own, whatever type it came in; if that fails,
    // the bar stays where it is.
    CComVariant percentage;
    if (SUCCEEDED(VariantChangeType(&percentage, &info, 0, VT_I4)))
      ProgressBar()->setValue(static_cast<SHORT>(percentage.lVal));
  } else if (subType == sptItemModified || subType == sptItemFailed) {
    // An event value that is not an object gives a null reader, which matches no prepared record
    // and is then skipped by AddReader.
    CComQIPtr<IProximityReader> reader(info.vt == VT_DISPATCH ? info.pdispVal : nullptr);
    // A tag of 0 marks a changed reader. kReaderNotChanged alone, without the logon flag, gets the
    // "unknown" comment on the finish page.
    const LONG tag = subType == sptItemModified ? 0 : kReaderNotChanged;
    // A prepared reader's record is at hand: no reader command while the change holds the line.
    const auto prepared = std::find_if(m_preparedRecords.begin(), m_preparedRecords.end(),
                                       [&reader](const auto& record) { return reader && reader.IsEqualObject(record->GetReader()); });
    if (prepared != m_preparedRecords.end())
      m_data.AddReader(**prepared, tag);
    else
      m_data.AddReader(reader, tag);
  }
  return S_OK;
}

HRESULT CNetworkSettingsProgress::OnProcessFinished(EProcessType type, IDispatch*, HRESULT result)
{
  if (type != ptChangingNetworkSettings || !m_changing)
    return S_OK;
  // Cleared before anything else: if ChangeStarted runs after this event, it sees the flag down
  // and does not end the work a second time.
  m_changing = false;
  UsePlainBar();
  ProgressBar()->setValue(100);
  // A result other than S_OK is a failure unless readers were to be changed and at least one is
  // listed, since the list then tells reader by reader what happened. If the same result comes
  // with no reader listed, the finish page shows the error text.
  if (result != S_OK && !(m_data.updateReaders && m_data.readers))
    m_data.result = ENetworkChangeResult::Failure;
  // The line runs at the speed it switched to, and so do the readers still on it (those
  // that did not follow are listed); the record names that speed, asked on the worker.
  const auto lineRate = [network = m_data.record.network, stored = m_data.storedBaudRate] {
    EBaudrate line = static_cast<EBaudrate>(stored);
    // The speed is set again after a failure, because a failed call need not have left the
    // variable as it was.
    if (FAILED(network->get_Baudrate(&line)))
      line = static_cast<EBaudrate>(stored);
    return static_cast<LONG>(line);
  };
  const bool started = m_call->Start([this, lineRate]() -> quarn::shell::CBackgroundCall::Done {
    const LONG rate = lineRate();
    return [this, rate] { ChangeEnded(rate); };
  });
  if (!started)
    ChangeEnded(lineRate());  // the start's worker is still on its way out, or none could be made
  return S_OK;
}

// Saves the speed the line reports instead of the one chosen: if 19200 was chosen but the line is
// still at 9600, the record says 9600. Only then is the network let go, and EndWork keeps the
// result gathered so far.
void CNetworkSettingsProgress::ChangeEnded(LONG lineRate)
{
  SaveRecord(lineRate);
  ReleaseNetwork();
  EndWork(CPageNetworkSettingsFinish::kDialogId);
}

// ---- finish --------------------------------------------------------------------------------------------

CPageNetworkSettingsFinish::CPageNetworkSettingsFinish(NetworkSettingsData& data)
  : CWizPageBase(kDialogId), m_data(data)
{
  SetExterior(true);
  setWindowTitle(ResourceString(kTitle));
}

void CPageNetworkSettingsFinish::OnInitPage()
{
  QLabel* heading = userwizard::MakeHeading(DialogText(kDialogId, kCompleting), this);
  m_result = new QLabel(this);
  m_result->setObjectName(QStringLiteral("resultText"));
  m_result->setWordWrap(true);
  m_rows = new QStandardItemModel(0, 3, this);
  m_list = userwizard::MakeList("readerList", m_rows, this);
  m_list->setIconSize(QSize(16, 16));
  SetColumns(m_rows, m_list, {{kColumnReader, 100}, {kColumnAddress, 70}, {kColumnComment, 80}});
  m_list->hide();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addSpacing(heading->fontMetrics().height());
  layout->addWidget(m_result);
  layout->addWidget(m_list, 1);
  layout->addStretch();
}

// Builds the list anew from the collected readers and picks the text to match. allChanged matters
// only for a ReaderList result, which AddReader sets after appending a reader, so it is never
// judged on an empty list there.
int CPageNetworkSettingsFinish::OnSetActive()
{
  PostWizardButtons(CPropertySheetEx::PSWIZB_FINISH);
  m_rows->removeRows(0, m_rows->rowCount());
  const ENetworkChangeResult result = m_data.result;
  bool allChanged = true;
  for (const CReaderInfo* reader = m_data.readers.get(); reader; reader = reader->GetNext()) {
    const LONG tag = reader->GetTag();
    const bool changed = (tag & kReaderNotChanged) == 0;
    allChanged = allChanged && changed;
    // Tag 0 gives "updated", kReaderNotChanged together with kReaderNotLoggedOn gives "not logged
    // on", and kReaderNotChanged alone gives "unknown". The comparison is exact, so a further flag
    // in the tag would also end up as "unknown".
    const UINT comment = changed ? kTextUpdated
                                 : tag == (kReaderNotChanged | kReaderNotLoggedOn) ? kTextSomeNotLoggedOn : kTextUnknown;
    m_rows->appendRow({new QStandardItem(userwizard::ResultIcon(changed), QString::fromStdU16String(reader->GetName())),
                       new QStandardItem(QString::number(reader->GetNetworkAddress())),
                       new QStandardItem(ResourceString(comment))});
  }
  switch (result) {
  case ENetworkChangeResult::Success: m_result->setText(ResourceString(kTextSuccess)); break;
  case ENetworkChangeResult::NotFound: m_result->setText(ResourceString(kTextNotFound)); break;
  case ENetworkChangeResult::Failure: m_result->setText(ResourceString(kTextError)); break;
  case ENetworkChangeResult::ReaderList:
    m_result->setText(ResourceString(allChanged ? kTextSuccess : kTextNotAllChanged));
    break;
  }
  // A failure names the readers it came from, when there are any.
  m_list->setVisible(m_rows->rowCount() > 0 &&
                     (result == ENetworkChangeResult::ReaderList || result == ENetworkChangeResult::Failure));
  return 0;
}

// ---- the wizard ----------------------------------------------------------------------------------------

CNetworkSettingsWizard::CNetworkSettingsWizard(quarn::shell::AppContext& context, QWidget* parent)
  : CPropertySheetEx(parent), m_data(context)
{
  setObjectName(QStringLiteral("networkSettingsWizard"));
  setWindowTitle(ResourceString(kTitle));
  userwizard::SetWizardBitmaps(*this, kBitmapHeader, kBitmapWatermark);
  userwizard::SetWizardSize(*this);
  // The order matters: the network page loads the record that the next two pages edit, and the
  // progress page acts on it only after them.
  AddPage(new CPageNetworkSettingsStart);
  AddPage(new CPageNetworkSettingsNetwork(m_data));
  AddPage(new CPageNetworkSettingsProperties(m_data));
  AddPage(new CPageNetworkSettingsScanning(m_data));
  AddPage(new CNetworkSettingsProgress(m_data));
  AddPage(new CPageNetworkSettingsFinish(m_data));
}

CNetworkSettingsWizard::~CNetworkSettingsWizard() = default;

// Returns 1 when the wizard was accepted and 0 otherwise. A change that failed can still end in 1,
// as its outcome is shown only on the finish page.
int RunNetworkSettingsWizard(quarn::shell::AppContext& context, QWidget* owner)
{
  CNetworkSettingsWizard wizard(context, owner);
  return wizard.exec() == QDialog::Accepted ? 1 : 0;
}
