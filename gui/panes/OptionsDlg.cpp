/*
 * Builds the tabbed options sheet and its four pages, which load their controls in OnInitPage and
 * write them back in OnApply. The general and reader pages keep their choices both in the shared
 * options record and in the user's registry key; the archive settings go to the machine's key, and
 * network records save themselves. The reader and archive pages share one COptionsJobs: each
 * registers its job name when constructed, asks for a read in OnInitPage and redraws its job
 * controls on StateChanged. On apply, the settings a scheduled job depends on are written before
 * the job itself is touched. The network list is gathered on a worker, and the page is filled by
 * the callable that worker returns.
 */
#include "OptionsDlg.h"

#include "PaneTextIds.h"

#include "ArchiveMail.h"
#include "OptionsJobs.h"
#include "ScheduledTasks.h"

#include "gui/controls/SettingsKeys.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/FileDialogService.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/NetworkInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/SealedValue.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/DialogText.h"

#include "api/objects/ForEachItem.h"
#include "platform/registry/Registry.h"
#include "platform/secrets/Secrets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quarn::panes {

using namespace quarn::panes::text;

namespace {

// Each id names the dialog whose texts a page borrows: DialogText takes it with a control id, and
// with 0 for the page's title.
constexpr UINT kGeneralDialog = 410;
constexpr UINT kReaderDialog = 411;
constexpr UINT kCommunicationsDialog = 409;
constexpr UINT kAutoArchiveDialog = 451;
constexpr UINT kNetworkImages = 207;  // 0 scanned, 1 not scanned
// Stored when a reading box is ticked, with 0 standing for off. Loading tests only for nonzero, so
// any other stored interval shows as ticked and becomes this one on the next apply.
constexpr DWORD kAutoReadInterval = 300000;
// Limits the name twice: as the edit's maximum length and again when StoreHeld copies the text to
// the record.
constexpr int kNetworkNameChars = 24;

constexpr char kClockJob[] = "Synchronize Clocks";
constexpr char kArchiveJob[] = "Archive Events";
constexpr char16_t kClockAccountName[] = u"SyncClocks_AccountName";
constexpr char16_t kClockAccountLevel[] = u"SyncClocks_AccountLevel";

// The control id picks the caption and also becomes the object name, so a box can be looked up by
// its number.
QCheckBox* NewBox(QWidget* parent, UINT dialog, int id)
{
  auto* box = new QCheckBox(DialogText(dialog, static_cast<UINT>(id)), parent);
  box->setObjectName(QString::number(id));
  return box;
}

// Starts at 00:00 and keeps that until ShowJob finds a job with a time of its own.
QTimeEdit* NewTimeEdit(QWidget* parent, int id)
{
  auto* time = new QTimeEdit(QTime(0, 0), parent);
  time->setObjectName(QString::number(id));
  time->setDisplayFormat(QStringLiteral("HH:mm"));
  return time;
}

// Falls back to the name in a default COEMInfo when the context carries none. Both job pages pass
// the result to ScheduledJobName and into the job's comment.
QString ProductName(const quarn::shell::AppContext& context)
{
  return QString::fromStdU16String(context.oem ? context.oem->ProductName : COEMInfo().ProductName);
}

// The settings key of the program (created when missing); false when it cannot be opened.
bool OpenSettings(CRegistry& key, HKEY root)
{
  return key.Open(root, quarn::settings::kSettingsKey, CRegistry::OpenCreate) == ERROR_SUCCESS;
}

// Writes the account logged on for a scheduled job; false when it could not be written.
bool WriteJobAccount(CRegistry& key, const quarn::shell::AppContext& context, const char16_t* name,
                     const char16_t* level)
{
  // Each result is kept in its own variable, so the level is written even when the name failed;
  // joining the two calls with && would skip the second.
  const bool named = key.SetString(name, context.AccountName().c_str()) == ERROR_SUCCESS;
  const bool leveled = key.SetDWORD(level, static_cast<DWORD>(context.AccountLevel())) == ERROR_SUCCESS;
  return named && leveled;
}

// A job is made or changed only with its settings written: one without its account fails
// every run (it cannot log on). Without them the job is left as it is, and the operator told.
void WriteJobWithItsSettings(bool settingsWritten, COptionsJobs& jobs, const quarn::shell::AppContext& context,
                             QWidget* owner, const QString& name, const QString& comment, const QString& parameters,
                             const QTimeEdit& time)
{
  if (settingsWritten) {
    jobs.WriteLeft(name, comment, parameters, time.time(), context.messageBox);
    return;
  }
  // With no message service the job is still left alone, only silently.
  if (context.messageBox)
    quarn::shell::ShowResourceMessage(*context.messageBox, owner, kJobSettingsNotWritten,
                                      quarn::shell::MessageIcon::Warning, quarn::shell::MessageButtons::Ok);
}

// Matches the item's data, not its position, and takes the fallback index when nothing matches. In
// the archive format list, 8 selects index 2 (HTML), while 5 is not found and leaves the choice to
// the fallback.
void SelectData(QComboBox* combo, int data, int fallback)
{
  const int index = combo->findData(data);
  combo->setCurrentIndex(index >= 0 ? index : fallback);
}

}  // namespace

// ---- general --------------------------------------------------------------------------------

COptionsGeneral::COptionsGeneral(quarn::shell::AppContext& context, QWidget* parent)
  : CWizPageBase(kGeneralDialog, nullptr, parent), m_context(context)
{
  setWindowTitle(DialogText(kGeneralDialog, 0));
  auto* layout = new QVBoxLayout(this);
  // The order here is the order on the page. OnInitPage and OnApply use what Box returns without
  // testing it, so an id used there must also stand in this list.
  for (int id : {2306, 2302, 2307, 2305, 2304, 2308, 2309, 3154, 3152}) {
    QCheckBox* box = NewBox(this, kGeneralDialog, id);
    layout->addWidget(box);
    m_boxes.emplace_back(id, box);
  }
  layout->addStretch(1);
}

// Gives null for an id that the constructor did not create.
QCheckBox* COptionsGeneral::Box(int controlId) const
{
  for (const auto& [id, box] : m_boxes)
    if (id == controlId)
      return box;
  return nullptr;
}

void COptionsGeneral::OnInitPage()
{
  const COptionsInfo& o = *m_context.options;
  Box(2306)->setChecked(o.StartupMaximized);
  Box(2302)->setChecked(o.ScanForFirstReader);
  Box(2307)->setChecked(o.ScanAllBaudrates);
  Box(2305)->setChecked(o.ShowWarnings);
  Box(2304)->setChecked(o.ShowFacilityCodes);
  Box(2308)->setChecked(o.ShowValidPeriods);
  Box(2309)->setChecked(o.ShowCardTypes);
  Box(3154)->setChecked(o.ShowMissingReaders);
  Box(3152)->setChecked(o.AlwaysStartWizard);
  // Hiding the box does not take it out of use: it keeps the value loaded above, and OnApply
  // writes that same value back.
  Box(2308)->setVisible(UseTimeSchemes());
}

// One table ties each registry value to its check box and to its field in the options record, so a
// new option needs a row here, a line in OnInitPage and a box in the constructor.
int COptionsGeneral::OnApply()
{
  COptionsInfo& o = *m_context.options;
  struct Field {
    const char16_t* name;
    int id;
    bool* value;
  };
  const Field fields[] = {
      {u"ScanForFirstReader", 2302, &o.ScanForFirstReader},
      {u"StartupMaximized", 2306, &o.StartupMaximized},
      {u"ShowWarnings", 2305, &o.ShowWarnings},
      {u"ScanAllBaudrates", 2307, &o.ScanAllBaudrates},
      {u"ShowFacilityCodes", 2304, &o.ShowFacilityCodes},
      {u"ShowCardTypes", 2309, &o.ShowCardTypes},
      {u"ShowValidPeriods", 2308, &o.ShowValidPeriods},
      {u"ShowMissingReaders", 3154, &o.ShowMissingReaders},
      {u"AlwaysStartWizard", 3152, &o.AlwaysStartWizard},
  };
  CRegistry key;
  // Opened once for the whole table. If it fails, the loop still updates the options in memory, so
  // the choices hold for the running program but are not stored.
  const bool open = OpenSettings(key, HKEY_CURRENT_USER);
  for (const Field& field : fields) {
    *field.value = Box(field.id)->isChecked();
    if (open)
      key.SetDWORD(field.name, *field.value ? 1 : 0);
  }
  return 0;
}

// ---- reader ---------------------------------------------------------------------------------

COptionsReader::COptionsReader(quarn::shell::AppContext& context, COptionsJobs* jobs, QWidget* parent)
  : CWizPageBase(kReaderDialog, nullptr, parent), m_context(context), m_jobs(jobs),
    m_jobName(ScheduledJobName(ProductName(context), kClockJob))
{
  // Registered in the constructor because the sheet creates both job pages before any OnInitPage
  // can call Read on the shared object.
  m_jobs->Want(m_jobName);
  setWindowTitle(DialogText(kReaderDialog, 0));
  auto* layout = new QVBoxLayout(this);

  auto* reading = new QGroupBox(DialogText(kReaderDialog, 3030), this);
  auto* readingLayout = new QGridLayout(reading);
  m_readEvents = NewBox(reading, kReaderDialog, 2300);
  m_readUsers = NewBox(reading, kReaderDialog, 2301);
  m_events = new QComboBox(reading);
  m_events->setObjectName(QStringLiteral("3031"));
  // Five consecutive string ids become items with data 1 to 5: kCurrentDay gets 1 and kCurrentDay
  // + 4 gets 5. That data, not the row, is what CollectEventsOption stores, so the strings must
  // keep their order.
  for (UINT id = kCurrentDay; id <= kCurrentDay + 4; ++id)
    m_events->addItem(quarn::shell::ResourceString(id), static_cast<int>(id - kCurrentDay + 1));
  auto* eventsLabel = new QLabel(DialogText(kReaderDialog, 3032), reading);
  eventsLabel->setBuddy(m_events);
  readingLayout->addWidget(m_readEvents, 0, 0, 1, 2);
  readingLayout->addWidget(m_readUsers, 1, 0, 1, 2);
  readingLayout->addWidget(eventsLabel, 2, 0);
  readingLayout->addWidget(m_events, 2, 1);
  readingLayout->setColumnStretch(1, 1);
  layout->addWidget(reading);

  auto* clocks = new QGroupBox(DialogText(kReaderDialog, 3033), this);
  auto* clocksLayout = new QGridLayout(clocks);
  m_syncLogon = NewBox(clocks, kReaderDialog, 2307);
  m_syncReset = NewBox(clocks, kReaderDialog, 2309);
  m_syncDaily = NewBox(clocks, kReaderDialog, 2308);
  m_time = NewTimeEdit(clocks, 3081);
  clocksLayout->addWidget(m_syncLogon, 0, 0, 1, 2);
  clocksLayout->addWidget(m_syncReset, 1, 0, 1, 2);
  clocksLayout->addWidget(m_syncDaily, 2, 0);
  clocksLayout->addWidget(m_time, 2, 1, Qt::AlignLeft);
  m_jobState = new QLabel(clocks);
  m_jobState->setObjectName(QStringLiteral("schedulerState"));
  m_jobState->setWordWrap(true);
  m_jobState->hide();
  clocksLayout->addWidget(m_jobState, 3, 0, 1, 2);
  clocksLayout->setColumnStretch(1, 1);
  layout->addWidget(clocks);
  layout->addStretch(1);
  // Uses toggled rather than clicked, so the time edit also follows when ShowJob ticks or clears
  // the box from code.
  connect(m_syncDaily, &QCheckBox::toggled, this, &COptionsReader::UpdateEnabling);
}

void COptionsReader::OnInitPage()
{
  const COptionsInfo& o = *m_context.options;
  // A stored value outside 1 to 5 selects the last item, index 4.
  SelectData(m_events, static_cast<int>(o.CollectEventsOption), m_events->count() - 1);
  m_readUsers->setChecked(o.AutoReadUsers != 0);
  m_readEvents->setChecked(o.AutoReadEvents != 0);
  m_syncLogon->setChecked(o.SynchronizeClock);
  m_syncReset->setChecked(o.SynchronizeClockAfterReset);
  // Connected before Read so that a change reported during the call is not missed. ShowJob then
  // runs once directly, to show the present state even if no signal has come.
  connect(m_jobs, &COptionsJobs::StateChanged, this, &COptionsReader::ShowJob);
  m_jobs->Read();
  ShowJob();
}

// The job as the scheduler answered; until then (or when it could not be asked) the job's
// controls stay disabled and the page says why.
void COptionsReader::ShowJob()
{
  // Set before the box is changed below, because setChecked can run UpdateEnabling at once through
  // the toggled signal, and that reads this flag.
  m_jobUsable = m_jobs->GetState() == COptionsJobs::State::Read;
  const std::optional<QTime> time = m_jobs->Time(m_jobName);
  // No time means that there is no such job, or no answer yet; the box is then clear and the time
  // edit keeps what it showed.
  m_syncDaily->setChecked(time.has_value());
  if (time)
    m_time->setTime(*time);
  const QString state = m_jobs->StateText();
  m_jobState->setText(state);
  // Hidden when there is nothing to say, so that no blank line stays under the time.
  m_jobState->setVisible(!state.isEmpty());
  // Needed although toggled is connected: when the tick does not change no signal comes, yet the
  // job may have become usable.
  UpdateEnabling();
}

int COptionsReader::OnSetActive()
{
  UpdateEnabling();
  return 0;
}

void COptionsReader::UpdateEnabling()
{
  m_syncDaily->setEnabled(m_jobUsable);
  // The time counts only for a job that is both known and wanted, so it needs the scheduler's
  // answer as well as the tick.
  m_time->setEnabled(m_jobUsable && m_syncDaily->isChecked());
}

int COptionsReader::OnApply()
{
  COptionsInfo& o = *m_context.options;
  // The options record is changed first and the registry written from it, so the running program
  // takes the new values even when the key cannot be opened.
  o.AutoReadUsers = m_readUsers->isChecked() ? kAutoReadInterval : 0;
  o.AutoReadEvents = m_readEvents->isChecked() ? kAutoReadInterval : 0;
  o.SynchronizeClock = m_syncLogon->isChecked();
  o.SynchronizeClockAfterReset = m_syncReset->isChecked();
  // Stores the item's data, 1 to 5, the same number that OnInitPage looks up again with
  // SelectData.
  o.CollectEventsOption = static_cast<DWORD>(m_events->currentData().toInt());
  CRegistry user;
  if (OpenSettings(user, HKEY_CURRENT_USER)) {
    user.SetDWORD(u"AutoReadUsers", o.AutoReadUsers);
    user.SetDWORD(u"AutoReadEvents", o.AutoReadEvents);
    user.SetDWORD(u"SynchronizeClock", o.SynchronizeClock ? 1 : 0);
    user.SetDWORD(u"SynchronizeClockAfterReset", o.SynchronizeClockAfterReset ? 1 : 0);
    user.SetDWORD(u"CollectEventsOption", o.CollectEventsOption);
  }
  CRegistry machine;
  // Written on every apply, whether or not the job is wanted. The result is false when the key
  // cannot be opened or either value fails, and then a ticked job is not written.
  const bool accountWritten = OpenSettings(machine, HKEY_LOCAL_MACHINE) &&
                              WriteJobAccount(machine, m_context, kClockAccountName, kClockAccountLevel);
  // A scheduler that could not be asked showed no job: the job is left as it is.
  if (!m_jobUsable)
    return 0;
  // An unticked box leads to RemoveLeft even if there was no job before, as the page does not
  // remember whether it had found one.
  if (m_syncDaily->isChecked())
    WriteJobWithItsSettings(accountWritten, *m_jobs, m_context, this, m_jobName,
                            QStringLiteral("This task is used to automatically synchronize the clocks of all readers "
                                           "(%1 application).")
                                .arg(ProductName(m_context)),
                            QStringLiteral("-SyncClocks"), *m_time);
  else
    m_jobs->RemoveLeft(m_jobName, m_context.messageBox);
  return 0;
}

// ---- communications -------------------------------------------------------------------------

CAddressSpin::CAddressSpin(QWidget* parent) : QSpinBox(parent)
{
  setRange(0, 255);
}

// Lets a number over 255 stand while it is being typed. QSpinBox calls such text invalid and
// refuses the keystroke; here typing 3, 0, 0 gives 300, which is Intermediate, and fixup settles
// it later. Empty text, more than three characters and anything with a non-digit go to the base
// class.
QValidator::State CAddressSpin::validate(QString& input, int& pos) const
{
  if (input.size() <= 3 && !input.isEmpty()) {
    bool digits = true;
    for (QChar c : input)
      digits = digits && c.isDigit();
    if (digits && input.toInt() > 255)
      return QValidator::Intermediate;
  }
  return QSpinBox::validate(input, pos);
}

// The spin box calls this when editing ends on text that is not acceptable. It completes what
// validate let through: 300 becomes 255, and other text is left to QSpinBox.
void CAddressSpin::fixup(QString& input) const
{
  bool number = false;
  const int value = input.toInt(&number);
  if (number && value > 255)
    input = QStringLiteral("255");
  else
    QSpinBox::fixup(input);
}

COptionsCommunications::COptionsCommunications(quarn::shell::AppContext& context, QWidget* parent)
  : CWizPageBase(kCommunicationsDialog, nullptr, parent), m_context(context)
{
  setWindowTitle(DialogText(kCommunicationsDialog, 0));
  auto* layout = new QHBoxLayout(this);
  m_list = new QListWidget(this);
  m_list->setObjectName(QStringLiteral("2307"));
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setSortingEnabled(true);
  m_list->setToolTip(quarn::shell::ResourceString(kColumnNetwork));
  layout->addWidget(m_list, 1);

  auto* details = new QGroupBox(DialogText(kCommunicationsDialog, 2313), this);
  auto* form = new QFormLayout(details);
  m_name = new QLineEdit(details);
  m_name->setObjectName(QStringLiteral("2312"));
  m_name->setMaxLength(kNetworkNameChars);
  m_scan = NewBox(details, kCommunicationsDialog, 2303);
  m_first = new CAddressSpin(details);
  m_first->setObjectName(QStringLiteral("2308"));
  m_last = new CAddressSpin(details);
  m_last->setObjectName(QStringLiteral("2310"));
  form->addRow(DialogText(kCommunicationsDialog, 2312), m_name);
  form->addRow(m_scan);
  form->addRow(DialogText(kCommunicationsDialog, 2308), m_first);
  form->addRow(DialogText(kCommunicationsDialog, 2310), m_last);
  layout->addWidget(details, 1);
  // Stays disabled until a network is selected, as there is no record yet to take the edits.
  details->setEnabled(false);

  // The order matters: StoreHeld must run while the controls still show the network being left,
  // since ShowNetwork then moves m_held and overwrites them. A null item, when nothing is current,
  // disables the details and clears m_held.
  connect(m_list, &QListWidget::currentItemChanged, this, [this, details](QListWidgetItem* item) {
    StoreHeld();
    details->setEnabled(item != nullptr);
    ShowNetwork(item ? m_networks[static_cast<size_t>(item->data(Qt::UserRole).toInt())].get() : nullptr);
  });
  // Answers clicks only, so filling the box from a record in ShowNetwork does not touch the icons.
  connect(m_scan, &QCheckBox::clicked, this, &COptionsCommunications::ScanClicked);
  // Waits for the end of an edit instead of following each key; otherwise typing the 1 of 12 could
  // already trigger a correction of the range.
  connect(m_first, &QSpinBox::editingFinished, this, &COptionsCommunications::AddressLeft);
  connect(m_last, &QSpinBox::editingFinished, this, &COptionsCommunications::AddressLeft);
}

COptionsCommunications::~COptionsCommunications()
{
  // A listing still running goes on without the page; its result is dropped.
  quarn::shell::CBackgroundCall::Leave(std::move(m_loadCall));
}

// The call object is created by the first listing that needs a worker, so a null pointer here
// means that none was begun.
bool COptionsCommunications::IsLoading() const
{
  return m_loadCall && m_loadCall->IsRunning();
}

void COptionsCommunications::OnInitPage()
{
  // Loaded before any listing because ShowNetworks takes its icons from m_images, and on some
  // paths below it runs before this method returns.
  LoadImageListBitmap(&m_images, kNetworkImages, 16);
  if (IsLoading())
    return;
  // The networks and their ports are asked on a worker: a network answers only between the
  // exchanges on its line. The list waits meanwhile; the records are read here.
  const auto list = [](IApplication* api) {
    // Uses nothing of the page, so it can go on after the page is gone. The two empty outcomes
    // differ: a null pointer says that the networks could not be asked, an empty vector that there
    // are none.
    auto ports = std::make_shared<NetworkPorts>();
    CComPtr<ICollection> networks;
    if (!api || FAILED(api->get_ReaderNetworks(&networks)) || !networks)
      return std::shared_ptr<NetworkPorts>();
    quarn::api::ForEachItem<IReaderNetwork>(networks, [&](IReaderNetwork* network) {
      SHORT port = 0;
      // A port that cannot be read is marked with -1, which leaves 0 usable as a real number. The
      // network is still listed.
      const bool known = SUCCEEDED(network->get_PortNumber(&port));
      ports->push_back({CComPtr<IReaderNetwork>(network), known ? port : SHORT(-1)});
    });
    return ports;
  };
  // A counted reference of its own, captured by value below, keeps the API object alive for as
  // long as the worker uses it.
  CComPtr<IApplication> api = m_context.api;
  if (!api) {
    ShowNetworks(nullptr);
    return;
  }
  if (!m_loadCall)
    m_loadCall = std::make_unique<quarn::shell::CBackgroundCall>();
  // ShowNetworks enables the list again, so every path from here has to end in it.
  m_list->setEnabled(false);
  // The outer lambda does the slow asking and leaves the widgets alone; the inner one it returns
  // fills the page. The inner one holds the shared pointer, so the ports outlive the worker's
  // part, and a null result reaches ShowNetworks as null.
  const bool started = m_loadCall->Start([this, api, list]() -> quarn::shell::CBackgroundCall::Done {
    auto ports = list(api);
    return [this, ports] { ShowNetworks(ports.get()); };
  });
  // If the worker does not start, the same listing runs right here, and the page waits until the
  // networks have answered.
  if (!started)
    ShowNetworks(list(api).get());
}

void COptionsCommunications::ShowNetworks(const NetworkPorts* ports)
{
  // Comes before the test for a result, so the list is enabled again after a failure too.
  m_list->setEnabled(true);
  // Only a listing that failed brings the warning; one that succeeded with no networks leaves an
  // empty list without a message.
  if (!ports) {
    if (m_context.messageBox)
      quarn::shell::ShowResourceMessage(*m_context.messageBox, this, kNoNetworks, quarn::shell::MessageIcon::Warning,
                                        quarn::shell::MessageButtons::Ok);
    return;
  }
  for (const auto& [network, port] : *ports) {
    auto record = std::make_unique<CNetworkInfo>();
    record->network = network;
    // A network marked -1 skips Load, so its record keeps the values CNetworkInfo starts with and
    // still appears in the list.
    if (port >= 0)
      record->Load(port);
    m_networks.push_back(std::move(record));
  }
  for (size_t i = 0; i < m_networks.size(); ++i) {
    const CNetworkInfo& network = *m_networks[i];
    auto* item = new QListWidgetItem(QString::fromStdU16String(network.name));
    // The list sorts its items by name, so a row says nothing about the place in m_networks. The
    // index travels with the item: a network stored at 2 may stand in row 0 and is still found
    // through this value.
    item->setData(Qt::UserRole, static_cast<int>(i));
    // Both pictures must be there, as index 1 is used for networks not scanned; otherwise the
    // items show text only.
    if (m_images.size() >= 2)
      item->setIcon(m_images[network.scan ? 0 : 1]);
    m_list->addItem(item);
  }
  // Row 0 is the first network in sorted order. Selecting it runs the currentItemChanged handler,
  // which enables the details and fills them.
  if (m_list->count() > 0)
    m_list->setCurrentRow(0);
}

// Copies the controls into the record on show, in memory only; Save follows in OnApply. m_held
// points into a record owned by m_networks and is null until a network is selected.
void COptionsCommunications::StoreHeld()
{
  if (!m_held)
    return;
  m_held->name = m_name->text().left(kNetworkNameChars).toStdU16String();
  m_held->scan = m_scan->isChecked();
  // The casts lose nothing, as the spin boxes hold 0 to 255.
  m_held->scanStart = static_cast<SHORT>(m_first->value());
  m_held->scanEnd = static_cast<SHORT>(m_last->value());
}

void COptionsCommunications::ShowNetwork(CNetworkInfo* network)
{
  m_held = network;
  if (!network)
    return;
  m_name->setText(QString::fromStdU16String(network->name));
  m_scan->setChecked(network->scan);
  // The spin box clamps to its range, and StoreHeld later copies back what it shows: a scanStart
  // of 300 appears as 255 and is kept as 255.
  m_first->setValue(network->scanStart);
  m_last->setValue(network->scanEnd);
  // Set here by hand because setChecked sends no clicked signal, so ScanClicked does not run for a
  // record being shown.
  m_first->setEnabled(network->scan);
  m_last->setEnabled(network->scan);
}

// Changes only what is seen: the address edits and the current item's icon. The record gets the
// new state when StoreHeld next runs.
void COptionsCommunications::ScanClicked(bool on)
{
  m_first->setEnabled(on);
  m_last->setEnabled(on);
  if (QListWidgetItem* item = m_list->currentItem(); item && m_images.size() >= 2)
    item->setIcon(m_images[on ? 0 : 1]);
}

// Keeps the range in order by raising the last address, never by lowering the first. With first 20
// and last 10, last becomes 20, whichever of the two was edited.
void COptionsCommunications::AddressLeft()
{
  if (m_last->value() < m_first->value())
    m_last->setValue(m_first->value());
}

int COptionsCommunications::OnApply()
{
  // The order counts: the range is put right, the controls go into the held record, then the
  // records are saved. Without StoreHeld the edits to the network on show would be lost, as they
  // otherwise reach the record only when the selection changes.
  AddressLeft();
  StoreHeld();
  // Goes through all records, changed or not. While the listing is still running there are none,
  // and nothing is saved.
  for (const auto& network : m_networks)
    network->Save();
  return 0;
}

// ---- auto archive ---------------------------------------------------------------------------

COptionsAutoArchive::COptionsAutoArchive(quarn::shell::AppContext& context, COptionsJobs* jobs, QWidget* parent)
  : CWizPageBase(kAutoArchiveDialog, nullptr, parent), m_context(context), m_jobs(jobs),
    m_jobName(ScheduledJobName(ProductName(context), kArchiveJob))
{
  m_jobs->Want(m_jobName);
  setWindowTitle(DialogText(kAutoArchiveDialog, 0));
  const auto label = [](UINT id) { return DialogText(kAutoArchiveDialog, id); };
  auto* layout = new QVBoxLayout(this);

  m_archive = NewBox(this, kAutoArchiveDialog, 3079);
  m_time = NewTimeEdit(this, 3080);
  auto* schedule = new QHBoxLayout();
  schedule->addWidget(m_archive);
  schedule->addWidget(m_time);
  schedule->addStretch(1);
  layout->addLayout(schedule);
  m_noScheduler = new QLabel(quarn::shell::ResourceString(kNoScheduler), this);
  m_noScheduler->setObjectName(QStringLiteral("noScheduler"));
  m_noScheduler->setWordWrap(true);
  // Shown until the page knows the scheduler, so that the sheet's size leaves room for it.
  layout->addWidget(m_noScheduler);

  auto* files = new QGroupBox(label(3037), this);
  auto* filesLayout = new QGridLayout(files);
  m_format = new QComboBox(files);
  m_format->setObjectName(QStringLiteral("3031"));
  // The data is the number kept in the registry. As 1, 2 and 8 are not row numbers, the stored
  // format has to be looked up by data.
  m_format->addItem(QStringLiteral("XML"), 1);
  m_format->addItem(QStringLiteral("CSV"), 2);
  m_format->addItem(QStringLiteral("HTML"), 8);
  m_eventTypes = new QComboBox(files);
  m_eventTypes->setObjectName(QStringLiteral("3032"));
  // Here data and row agree, 0 and 1, which lets OnInitPage select by index directly.
  m_eventTypes->addItem(quarn::shell::ResourceString(kFindAllEvents), 0);
  m_eventTypes->addItem(quarn::shell::ResourceString(kFindSecurityEvents), 1);
  m_eventTypesLabel = new QLabel(label(3138), files);
  m_eventTypesLabel->setObjectName(QStringLiteral("3138"));
  m_folder = new QLineEdit(files);
  m_folder->setObjectName(QStringLiteral("3036"));
  // One character fewer than the buffer OnInitPage reads into, which leaves room for the
  // terminating null.
  m_folder->setMaxLength(static_cast<int>(kArchiveTextChars) - 1);
  m_browse = new QPushButton(QStringLiteral("..."), files);
  m_browse->setObjectName(QStringLiteral("3059"));
  m_browse->setFixedWidth(m_browse->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
  filesLayout->addWidget(new QLabel(label(3035), files), 0, 0);
  filesLayout->addWidget(m_format, 0, 1, 1, 2);
  filesLayout->addWidget(m_eventTypesLabel, 1, 0);
  filesLayout->addWidget(m_eventTypes, 1, 1, 1, 2);
  filesLayout->addWidget(new QLabel(label(3036), files), 2, 0);
  filesLayout->addWidget(m_folder, 2, 1);
  filesLayout->addWidget(m_browse, 2, 2);
  filesLayout->setColumnStretch(1, 1);
  layout->addWidget(files);

  auto* mail = new QGroupBox(label(3086), this);
  auto* mailLayout = new QFormLayout(mail);
  m_mail = NewBox(mail, kAutoArchiveDialog, 3087);
  m_address = new QLineEdit(mail);
  m_address->setObjectName(QStringLiteral("3088"));
  m_server = new QLineEdit(mail);
  m_server->setObjectName(QStringLiteral("3089"));
  m_user = new QLineEdit(mail);
  m_user->setObjectName(QStringLiteral("3090"));
  m_password = new QLineEdit(mail);
  m_password->setObjectName(QStringLiteral("3091"));
  m_password->setEchoMode(QLineEdit::Password);
  for (QLineEdit* edit : {m_address, m_server, m_user, m_password})
    edit->setMaxLength(static_cast<int>(kArchiveTextChars) - 1);
  mailLayout->addRow(m_mail);
  mailLayout->addRow(label(3088), m_address);
  mailLayout->addRow(label(3089), m_server);
  mailLayout->addRow(label(3090), m_user);
  mailLayout->addRow(label(3091), m_password);
  layout->addWidget(mail);
  layout->addStretch(1);

  // With clicked, setting the boxes from code does not run UpdateEnabling; ShowJob calls it once
  // after everything is set.
  connect(m_archive, &QCheckBox::clicked, this, &COptionsAutoArchive::UpdateEnabling);
  connect(m_mail, &QCheckBox::clicked, this, &COptionsAutoArchive::UpdateEnabling);
  connect(m_browse, &QPushButton::clicked, this, &COptionsAutoArchive::Browse);
}

void COptionsAutoArchive::OnInitPage()
{
  // Defaults, XML and security events, set before the registry is read: they stay when the key or
  // a value is missing, and the format also when its number is unknown.
  m_format->setCurrentIndex(0);
  m_eventTypes->setCurrentIndex(1);
  CRegistry key;
  // Opened without creating the key, so merely showing the page writes nothing.
  if (key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kSettingsKey) == ERROR_SUCCESS) {
    DWORD number = 0;
    if (key.QueryDWORD(kArchiveFormat, number) == ERROR_SUCCESS)
      SelectData(m_format, static_cast<int>(number), m_format->currentIndex());
    if (key.QueryDWORD(kArchiveEventTypes, number) == ERROR_SUCCESS)
      m_eventTypes->setCurrentIndex(number == 1 ? 1 : 0);
    if (key.QueryDWORD(kArchiveEmailEvents, number) == ERROR_SUCCESS)
      m_mail->setChecked(number == 1);
    // One buffer serves all four texts. An edit is set only after its own query succeeded, so text
    // left from the previous value is not shown in it.
    std::vector<char16_t> text(kArchiveTextChars, u'\0');
    const std::pair<const char16_t*, QLineEdit*> edits[] = {{kArchivePath, m_folder},
                                                            {kArchiveEmailAddress, m_address},
                                                            {kArchiveSmtpServer, m_server},
                                                            {kArchiveSmtpUser, m_user}};
    for (const auto& [name, edit] : edits)
      if (key.QueryString(name, text.data(), kArchiveTextChars) == ERROR_SUCCESS)
        edit->setText(QString::fromUtf16(text.data()));
    // A stored password is never shown: the edit stays empty and keeps it unless typed over.
    DWORD size = 0;
    // Only the size is asked, not the content; a value of size 0 counts as no password.
    m_passwordStored = key.QueryValueSize(kArchiveSmtpPassword, size) == ERROR_SUCCESS && size > 0;
    if (m_passwordStored)
      m_password->setPlaceholderText(DialogText(kAutoArchiveDialog, 3092));
  }
  const bool timeSchemes = UseTimeSchemes();
  // Hidden without time schemes, yet OnApply still writes the current choice.
  m_eventTypes->setVisible(timeSchemes);
  m_eventTypesLabel->setVisible(timeSchemes);
  connect(m_jobs, &COptionsJobs::StateChanged, this, &COptionsAutoArchive::ShowJob);
  m_jobs->Read();
  ShowJob();
}

// As the reader page's: the job's controls wait for the scheduler's answer.
void COptionsAutoArchive::ShowJob()
{
  m_jobUsable = m_jobs->GetState() == COptionsJobs::State::Read;
  const std::optional<QTime> time = m_jobs->Time(m_jobName);
  m_archive->setChecked(time.has_value());
  if (time)
    m_time->setTime(*time);
  // The label stays empty when StateText has nothing to say, and UpdateEnabling hides it by that
  // test. The text must therefore be set before the call below.
  m_noScheduler->setText(m_jobs->GetState() == COptionsJobs::State::NoScheduler
                             ? quarn::shell::ResourceString(kNoScheduler)
                             : m_jobs->StateText());
  UpdateEnabling();
}

void COptionsAutoArchive::UpdateEnabling()
{
  // Without a scheduler no job can be set, and the page says why; the folder, format and
  // mail stay open, as they serve an archive started by hand or from the command line.
  const bool on = m_jobUsable ? m_archive->isChecked() : true;
  m_archive->setEnabled(m_jobUsable);
  m_time->setEnabled(m_jobUsable && m_archive->isChecked());
  m_noScheduler->setVisible(!m_noScheduler->text().isEmpty());
  for (QWidget* w : std::initializer_list<QWidget*>{m_format, m_folder, m_browse, m_eventTypes, m_mail})
    w->setEnabled(on);
  // The mail edits need both conditions. With a usable scheduler and the archive box clear, they
  // are disabled even if mail is ticked; with no usable scheduler the mail box alone decides.
  const bool mail = on && m_mail->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{m_address, m_server, m_user, m_password})
    w->setEnabled(mail);
}

void COptionsAutoArchive::Browse()
{
  if (!m_context.fileDialog)
    return;
  quarn::shell::FileDialogRequest request;
  request.kind = quarn::shell::FileDialogRequest::Kind::Folder;
  request.directory = m_folder->text();
  // No result, as when the choice is cancelled, leaves the folder as it was.
  if (const auto result = m_context.fileDialog->Run(this, request))
    m_folder->setText(result->path);
}

int COptionsAutoArchive::OnApply()
{
  CRegistry key;
  // The job archives with these settings and logs on with this account: all written, or no
  // job is made.
  bool written = OpenSettings(key, HKEY_LOCAL_MACHINE);
  if (written) {
    // Gathers the results without stopping: after success, failure, success the flag reads true,
    // false, false. One failed value therefore keeps the job from being written, while the
    // remaining settings are still stored.
    const auto done = [&written](LONG result) { written = result == ERROR_SUCCESS && written; };
    done(key.SetDWORD(kArchiveFormat, static_cast<DWORD>(m_format->currentData().toInt())));
    done(key.SetString(kArchivePath, m_folder->text().toStdU16String().c_str()));
    done(key.SetDWORD(kArchiveEventTypes, static_cast<DWORD>(m_eventTypes->currentData().toInt())));
    // The call stands to the left of && so that it runs even after an earlier failure; the sealed
    // password below is written in the same manner.
    written = WriteJobAccount(key, m_context, kArchiveAccountName, kArchiveAccountLevel) && written;
    done(key.SetDWORD(kArchiveEmailEvents, m_mail->isChecked() ? 1 : 0));
    done(key.SetString(kArchiveEmailAddress, m_address->text().toStdU16String().c_str()));
    done(key.SetString(kArchiveSmtpServer, m_server->text().toStdU16String().c_str()));
    done(key.SetString(kArchiveSmtpUser, m_user->text().toStdU16String().c_str()));
    // The password goes with its account: none without a user name; a typed one replaces
    // the stored one, sealed.
    if (m_user->text().isEmpty()) {
      // The result does not enter the flag, so failing to delete does not keep the job from being
      // made.
      key.DeleteValue(kArchiveSmtpPassword);
    } else if (!m_password->text().isEmpty()) {
      // Reached only with a user name and a typed password. With a user name and an empty edit
      // neither branch runs, and the stored password stays.
      std::string password = m_password->text().toStdString();
      written = WriteSealedValue(key, kArchiveSmtpPassword, password) && written;
      quarn::platform::WipeSecret(password.data(), password.size());
      // Emptied so that a second apply finds nothing typed and keeps the value just stored.
      m_password->clear();
    }
  }
  // A scheduler that could not be asked showed no job: the job is left as it is.
  if (!m_jobUsable)
    return 0;
  if (m_archive->isChecked())
    WriteJobWithItsSettings(written, *m_jobs, m_context, this, m_jobName,
                            QStringLiteral("This task is used to automatically archive events from all readers "
                                           "(%1 application).")
                                .arg(ProductName(m_context)),
                            QStringLiteral("-ArchiveEvents"), *m_time);
  else
    m_jobs->RemoveLeft(m_jobName, m_context.messageBox);
  return 0;
}

// ---- the sheet ------------------------------------------------------------------------------

COptionsDlg::COptionsDlg(quarn::shell::AppContext& context, std::shared_ptr<ITaskScheduler> scheduler,
                         const QString& caption, int startPage, QWidget* parent)
  : CPropertySheetEx(parent, Style::Tabbed), m_jobs(new COptionsJobs(std::move(scheduler), this)),
    m_general(new COptionsGeneral(context)), m_reader(new COptionsReader(context, m_jobs)),
    m_communications(new COptionsCommunications(context)), m_autoArchive(new COptionsAutoArchive(context, m_jobs))
{
  // Two pages receive m_jobs in the initializer list above. Members are initialized in the order
  // of their declaration, so m_jobs must stay declared ahead of the pages in the class.
  setWindowTitle(caption);
  AddPage(m_general);
  AddPage(m_reader);
  AddPage(m_communications);
  AddPage(m_autoArchive);
  // Pages count from 0 in the order they were added. A number outside 0 to 2, such as -1, opens
  // the general page.
  SetStartPage(startPage >= 0 && startPage <= 2 ? startPage : 0);
}

}  // namespace quarn::panes
