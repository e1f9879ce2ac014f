/*
 * Lets the operator pick a file-system layout and writes it to the current reader or to the
 * readers the API lists. Reader commands run on background calls, and the closures they return
 * update the dialog afterwards. Once confirmed, each reader goes from StartOne through an optional
 * backup and the layout change, each queued one reader at a time, to Finish. The end of an
 * accepted change comes as a process event, not with the return of SetFileSystem. m_run holds the
 * state of each reader, and EndIfDone closes the run when none is left running.
 */
#include "FileSystemDlg.h"

#include "WizardTextIds.h"

#include "DialogText.h"
#include "FileSystemSupport.h"

#include "gui/controls/ListColumns.h"
#include "gui/controls/NoteCtrl.h"
#include "gui/controls/ProgressListViewCtrl.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSizeGrip>
#include <QStandardItemModel>
#include <QTimer>

using namespace quarn::wizards::text;

using quarn::shell::MessageAnswer;
using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;
using quarn::shell::ResourceString;

namespace {

constexpr UINT kFileSystemCaption = 0;
constexpr UINT kUsage = 2105;
constexpr UINT kWarning = 2102;
constexpr UINT kCurrent = 3092;
constexpr UINT kRestore = 3090;
constexpr UINT kFileSystemAllReaders = 3093;

// Above this firmware version the layouts with valid periods and user groups exist.
constexpr LONG kExtendedLayoutFirmware = 162;

// Pads to two digits: 3 becomes "03", 12 stays "12".
QString Layout(int number)
{
  return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

}  // namespace

// Builds the dialog from what is known without asking the reader, then starts the worker read;
// ReaderRead fills the list a second time with the real values.
CFileSystemDlg::CFileSystemDlg(quarn::shell::AppContext& context, QWidget* parent)
  : QDialog(parent), m_context(context), m_backupCall(std::make_unique<quarn::shell::CBackgroundCall>(this)),
    m_changeCall(std::make_unique<quarn::shell::CBackgroundCall>(this)),
    m_startCall(std::make_unique<quarn::shell::CBackgroundCall>(this)),
    m_readCall(std::make_unique<quarn::shell::CBackgroundCall>(this))
{
  setObjectName(QStringLiteral("fileSystemDialog"));
  setWindowTitle(DialogText(kDialogId, kFileSystemCaption));
  setSizeGripEnabled(true);

  CReaderInfo* record = m_context.currentReader;
  CComPtr<IProximityReader> reader = record ? record->GetReader() : nullptr;
  // Taken from the record, not from the reader. A value below 1 means not known yet and makes the
  // worker below ask the reader. The limit itself is excluded: 162 gives the short list, 163 the
  // extended one.
  const LONG knownFirmware = reader ? record->GetVersion(vtFirmware) : 0;
  m_extended = knownFirmware > kExtendedLayoutFirmware;
  m_images = LoadReaderStateImages();

  m_usage = new QLabel(DialogText(kDialogId, kUsage), this);
  m_usage->setObjectName(QStringLiteral("usageText"));
  m_usage->setWordWrap(true);

  m_list = new CProgressListViewCtrl(this);
  m_list->setObjectName(QStringLiteral("layoutList"));
  m_list->setRootIsDecorated(false);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setSortingEnabled(false);
  m_list->setIconSize(QSize(16, 16));
  m_model = new QStandardItemModel(this);
  m_list->setModel(m_model);

  m_restoreBox = new QCheckBox(DialogText(kDialogId, kRestore), this);
  m_restoreBox->setObjectName(QStringLiteral("restoreData"));
  m_restoreBox->setChecked(true);
  m_allReaders = new QCheckBox(DialogText(kDialogId, kFileSystemAllReaders), this);
  m_allReaders->setObjectName(QStringLiteral("allReaders"));

  m_note = new CNoteCtrl(this);
  m_note->setObjectName(QStringLiteral("warningNote"));
  m_note->SetBorder(true);
  m_note->SetImageList(LoadBitmapResource(kNoteBitmap));
  m_note->SetImage(niWarning);
  SetBoldFont(m_note);
  m_note->SetText(DialogText(kDialogId, kWarning));

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  m_currentLabel = new QLabel(DialogText(kDialogId, kCurrent), this);
  m_currentLabel->setObjectName(QStringLiteral("currentLabel"));
  m_currentValue = new QLabel(this);
  m_currentValue->setObjectName(QStringLiteral("currentLayout"));
  SetBoldFont(m_currentValue);

  auto* buttons = new QDialogButtonBox(this);
  m_ok = buttons->addButton(DialogText(kDialogId, IDOK), QDialogButtonBox::AcceptRole);
  m_ok->setObjectName(QStringLiteral("okButton"));
  m_ok->setDefault(true);
  m_cancel = buttons->addButton(DialogText(kDialogId, IDCANCEL), QDialogButtonBox::RejectRole);
  m_cancel->setObjectName(QStringLiteral("cancelButton"));
  connect(m_ok, &QPushButton::clicked, this, &CFileSystemDlg::OnOk);
  connect(buttons, &QDialogButtonBox::rejected, this, &CFileSystemDlg::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_usage);
  layout->addWidget(m_list, 1);
  layout->addWidget(m_restoreBox);
  layout->addWidget(m_allReaders);
  layout->addWidget(m_note);
  layout->addWidget(line);
  auto* current = new QHBoxLayout;
  current->addWidget(m_currentLabel);
  current->addWidget(m_currentValue);
  current->addStretch();
  current->addWidget(buttons);
  layout->addLayout(current);

  FillLayouts();
  // Connected only after the first fill, so the row preselected there does not reach
  // OnSelectionChanged.
  connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CFileSystemDlg::OnSelectionChanged);
  const bool known = m_current != kUnknownLayout;
  m_currentValue->setText(Layout(m_current));
  m_currentLabel->setVisible(known);
  m_currentValue->setVisible(known);
  m_ok->setEnabled(false);

  // Wide enough for every column without scrolling; the opening size is the smallest.
  const int width = ListWidth();
  resize(std::max(width, sizeHint().width()), fontMetrics().lineSpacing() * 32);
  setMinimumSize(size());

  if (!reader)
    return;
  // The layout and the version are reader commands: read on a worker.
  const bool started = m_readCall->Start([this, reader, knownFirmware]() -> quarn::shell::CBackgroundCall::Done {
    const int layout = ReaderFileSystem(reader);
    LONG firmware = knownFirmware;
    if (firmware < 1) {
      SHORT version = 0;
      // Only the low byte counts as the version: 0x02A5 gives 165, which is above 162 and so shows
      // the extended layouts.
      if (SUCCEEDED(reader->GetVersion(vtFirmware, &version)))
        firmware = version & 0xFF;
    }
    return [this, layout, firmware] { ReaderRead(layout, firmware); };
  });
  if (started) {
    m_list->setEnabled(false);
    m_cancel->setEnabled(false);  // the read is not left behind
    setCursor(Qt::BusyCursor);
  } else {
    // No worker was started, so the end of the read is run directly: -1 leaves the layout as it
    // was, and the list is filled from the known firmware.
    ReaderRead(-1, knownFirmware);
  }
}

// The width that shows the columns without scrolling: their current sizes plus scroll bar, frame,
// margins and two characters of slack. FillLayouts must have sized the columns first.
int CFileSystemDlg::ListWidth() const
{
  int width = 0;
  for (int column = 0; column < m_model->columnCount(); ++column)
    width += m_list->header()->sectionSize(column);
  return width + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2 * m_list->frameWidth() +
         2 * style()->pixelMetric(QStyle::PM_LayoutLeftMargin) + fontMetrics().averageCharWidth() * 2;
}

bool CFileSystemDlg::IsReadingReader() const
{
  return m_readCall && m_readCall->IsRunning();
}

// Takes over the result of the opening read, on the path without a worker too. A negative layout
// or a firmware below 1 means that the value could not be read.
void CFileSystemDlg::ReaderRead(int layout, LONG firmware)
{
  m_list->setEnabled(true);
  m_cancel->setEnabled(true);
  unsetCursor();
  // Stores the version only when the record has none, so a value already known is not overwritten.
  if (CReaderInfo* record = m_context.currentReader; record && firmware >= 1 && record->GetVersion(vtFirmware) < 1)
    record->SetVersion(vtFirmware, firmware);
  if (layout >= 0)
    m_current = layout & 0xFF;
  m_extended = firmware > kExtendedLayoutFirmware;
  // FillLayouts appends rows, so the rows of the first fill must go first or each layout would be
  // listed twice.
  m_model->setRowCount(0);
  FillLayouts();
  const bool known = m_current != kUnknownLayout;
  m_currentValue->setText(Layout(m_current));
  m_currentLabel->setVisible(known);
  m_currentValue->setVisible(known);
  // The refill selects a row while OnSelectionChanged is connected, which may enable OK. It is
  // switched off again so that OK waits for the operator's own choice.
  m_ok->setEnabled(false);
  // The extended layouts' columns may need more room.
  if (const int width = ListWidth(); width > minimumWidth()) {
    setMinimumWidth(width);
    resize(std::max(width, this->width()), height());
  }
}

// Ends the event subscriptions, so that no reader event is delivered to a destroyed dialog.
CFileSystemDlg::~CFileSystemDlg()
{
  UnadviseAll();
}

// Sets up the columns and adds one row per layout the firmware supports. It works from m_extended
// and m_current, so both must be set before the call.
void CFileSystemDlg::FillLayouts()
{
  struct Column {
    UINT text;
    int width;
    Qt::Alignment alignment;
  };
  std::vector<Column> columns = {{kFileSystemColumnNumber, 40, Qt::AlignRight},
                                 {kFileSystemColumnUsers, 70, Qt::AlignRight},
                                 {kFileSystemColumnEvents, 70, Qt::AlignRight},
                                 {kFileSystemColumnNames, 70, Qt::AlignHCenter},
                                 {kFileSystemColumnPinCodes, 70, Qt::AlignHCenter}};
  if (m_extended) {
    columns.push_back({kFileSystemColumnValidPeriods, 80, Qt::AlignHCenter});
    columns.push_back({kFileSystemColumnUserGroups, 80, Qt::AlignHCenter});
  }
  m_model->setColumnCount(static_cast<int>(columns.size()));
  for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
    m_model->setHeaderData(c, Qt::Horizontal, ResourceString(columns[static_cast<size_t>(c)].text));
    m_model->setHeaderData(c, Qt::Horizontal,
                           QVariant::fromValue(columns[static_cast<size_t>(c)].alignment | Qt::AlignVCenter),
                           Qt::TextAlignmentRole);
  }
  const QString yes = ResourceString(kYes);
  const QString no = ResourceString(kNo);
  const QColor ghost = palette().color(QPalette::Disabled, QPalette::Text);
  for (const FileSystemLayout& layout : FileSystemLayouts()) {
    // Leaving the loop here relies on the table being in ascending order of number, with the
    // layouts that need the newer firmware at its end.
    if (layout.number >= kFirstTimeSchemeLayout && !m_extended)
      break;
    QList<QStandardItem*> cells;
    cells << new QStandardItem(Layout(layout.number)) << new QStandardItem(QString::number(layout.users))
          << new QStandardItem(QString::number(layout.events)) << new QStandardItem(layout.names ? yes : no)
          << new QStandardItem(layout.pinCodes ? yes : no);
    if (m_extended)
      cells << new QStandardItem(layout.validPeriods ? yes : no) << new QStandardItem(layout.userGroups ? yes : no);
    for (int c = 0; c < cells.size(); ++c) {
      cells[c]->setTextAlignment(columns[static_cast<size_t>(c)].alignment | Qt::AlignVCenter);
      // The reader's present layout is greyed and marked but can still be selected;
      // OnSelectionChanged then keeps OK disabled for it.
      if (layout.number == m_current) {
        cells[c]->setForeground(ghost);
        cells[c]->setData(true, kCurrentLayoutRole);
      }
    }
    cells[0]->setData(layout.number, Qt::UserRole);
    m_model->appendRow(cells);
  }
  // The widths are meant for 96 dpi: at 144 dpi a column of 70 becomes 70 * 144 / 96 = 105 pixels.
  for (int c = 0; c < static_cast<int>(columns.size()); ++c)
    m_list->header()->resizeSection(c, columns[static_cast<size_t>(c)].width * logicalDpiX() / 96);
  FitListColumns(m_list);

  // The layout number is used directly as the row index, so the table must count up from 0 without
  // gaps. A current layout that is unknown or beyond the listed rows falls back to a default that
  // depends on the firmware.
  int preselect = m_current;
  if (preselect == kUnknownLayout || preselect >= m_model->rowCount())
    preselect = m_extended ? kFirstTimeSchemeLayout : kDefaultLayout;
  const QModelIndex index = m_model->index(preselect, 0);
  m_list->setCurrentIndex(index);
  m_list->scrollTo(index);
}

// Reads the number that FillLayouts stored in the first column, not the padded text; -1 when no
// row is selected.
int CFileSystemDlg::SelectedLayout() const
{
  const QModelIndexList rows = m_list->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().data(Qt::UserRole).toInt();
}

// Enables OK only for a layout that differs from the current one. The guard leaves the button
// alone during the opening read, during a run and after its end.
void CFileSystemDlg::OnSelectionChanged()
{
  if (m_done || IsRunning() || m_ok->isHidden() || IsReadingReader())
    return;
  const int selected = SelectedLayout();
  if (selected >= 0)
    m_ok->setEnabled(selected != m_current);
}

// Asks for confirmation, fixes the operator's choices, turns the layout list into a progress list
// and collects the target readers on a worker. The run itself begins in StartAll.
void CFileSystemDlg::OnOk()
{
  const int selected = SelectedLayout();
  if (selected < 0 || !m_ok->isEnabled())
    return;
  const bool all = m_allReaders->isChecked();
  // Without a message box service there is no way to confirm, and so nothing is changed.
  if (!m_context.messageBox ||
      ShowResourceMessage(*m_context.messageBox, this, all ? kFileSystemConfirmAll : kFileSystemConfirm,
                          MessageIcon::Information, MessageButtons::YesNo) != MessageAnswer::Yes)
    return;
  // Kept in members because the model is cleared below and the later steps of the run still need
  // both choices.
  m_newLayout = selected;
  m_restore = m_restoreBox->isChecked();

  // The list becomes the readers' progress list.
  disconnect(m_list->selectionModel(), nullptr, this, nullptr);
  m_model->clear();
  m_model->setColumnCount(3);
  m_model->setHorizontalHeaderLabels(
      {ResourceString(kColumnReader), ResourceString(kColumnComment), ResourceString(kProgress)});
  // The progress column takes what is left of the list's width.
  const int widths[] = {100, 220};
  for (int c = 0; c < 2; ++c)
    m_list->header()->resizeSection(c, widths[c] * logicalDpiX() / 96);
  FitListColumns(m_list);
  m_list->SetProgressColumn(2);
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  m_note->hide();
  for (QWidget* widget :
       std::initializer_list<QWidget*>{m_restoreBox, m_allReaders, m_ok, m_cancel, m_currentLabel, m_currentValue})
    widget->setEnabled(false);

  UnadviseAll();
  m_run.clear();
  m_keptBackups.clear();
  m_running = 0;
  m_failed = false;
  // Holds EndIfDone back while m_running is still 0, or falls to 0 between two readers because the
  // first one failed at once.
  m_starting = true;
  // The readers and their names are read on a worker; the run starts when they arrive.
  CComPtr<IApplication> api = m_context.api;
  CComPtr<IProximityReader> current = m_context.currentReader ? m_context.currentReader->GetReader() : nullptr;
  const bool started = m_startCall->Start([this, all, api, current]() -> quarn::shell::CBackgroundCall::Done {
    std::vector<Target> targets;
    auto add = [&](IProximityReader* reader) {
      Target target;
      target.reader = reader;
      CComBSTR name;
      if (SUCCEEDED(reader->get_Name(&name)))
        target.name = QString::fromStdU16String(std::u16string(name.m_str ? name.m_str : u"", name.Length()));
      // A reader whose serial number cannot be read still takes part, with -1 in its place; a
      // failed name leaves the text empty.
      if (FAILED(reader->get_SerialNumber(&target.serial)))
        target.serial = -1;
      targets.push_back(std::move(target));
    };
    if (all)
      ForEachApiReader(api, add);
    else if (current)
      add(current);
    return [this, targets] { StartAll(targets); };
  });
  // With no worker the run is ended through the empty list, which counts as a failure and makes
  // Cancel usable again.
  if (!started)
    StartAll({});
}

void CFileSystemDlg::StartAll(const std::vector<Target>& targets)
{
  for (const Target& target : targets)
    StartOne(target);
  m_starting = false;
  if (targets.empty())
    m_failed = true;  // no reader took the layout
  // Set whatever the single readers will report; EndIfDone displays it only when none of them
  // failed.
  m_current = m_newLayout;
  EndIfDone();
}

// Adds a reader to the run with its row and sends it to the backup or straight to the change. The
// key is the reader's COM identity, so a reader listed twice is started once.
void CFileSystemDlg::StartOne(const Target& target)
{
  CComPtr<IUnknown> key = ComIdentity(target.reader);
  if (!key || m_run.count(key.p))
    return;
  const LONG serial = target.serial;

  QList<QStandardItem*> cells;
  cells << new QStandardItem(target.name) << new QStandardItem(ResourceString(kTransferReady)) << new QStandardItem;
  if (kStateImageReader < m_images.size())
    cells[0]->setIcon(m_images[kStateImageReader]);
  cells[0]->setData(QVariant::fromValue(static_cast<qlonglong>(serial)), Qt::UserRole);
  m_model->appendRow(cells);
  const int row = m_model->rowCount() - 1;
  m_list->SetItemRange(row, 0, 100);
  m_list->SetItemMode(row, kRowModeNone);

  Entry& entry = m_run[key.p];
  // The entry's reference keeps the object alive, so the raw pointer used as the map key stays
  // valid and cannot come to mean another reader.
  entry.reader = key;
  entry.row = row;
  ++m_running;
  // Subscribed before any command goes out, so that an end arriving before SetFileSystem has
  // returned is not missed. If this fails, the reader is finished as failed without being touched.
  if (FAILED(Advise(key, key.p))) {
    Finish(entry, true, kFileSystemError);
    return;
  }
  if (m_restore) {
    // Nothing is erased unless the reader's data is safe in a file first.
    m_toBackUp.push_back(key);
    NextBackup();
    return;
  }
  ChangeLayout(entry);
}

// Starts the next waiting backup unless one is running. A successful start ends the loop; a reader
// that cannot be started is failed through BackedUp with an empty path, and the loop goes on to
// the next. Changes use their own call, so one reader may be changed while another is backed up.
void CFileSystemDlg::NextBackup()
{
  while (!m_backupCall->IsRunning() && !m_toBackUp.empty()) {
    CComPtr<IUnknown> key = m_toBackUp.front();
    m_toBackUp.pop_front();
    CComPtr<IProximityReader> reader;
    if (FAILED(key->QueryInterface(IID_IProximityReader, reinterpret_cast<void**>(&reader))) || !reader ||
        !m_backupCall->Start([this, key, reader]() -> quarn::shell::CBackgroundCall::Done {
          const QString path = BackUpReader(reader);
          return [this, key, path] { BackedUp(key, path); };
        }))
      BackedUp(key, QString());
  }
}

// Takes the result of one backup. An empty path means that there is no backup, and the reader
// fails before its layout is touched. If the reader is no longer running, no change will follow
// and the file is dropped.
void CFileSystemDlg::BackedUp(IUnknown* key, const QString& path)
{
  auto it = m_run.find(key);
  if (it == m_run.end() || it->second.state != State::Running) {
    DropBackup(path);
  } else if (path.isEmpty()) {
    Finish(it->second, true, kFileSystemError);
  } else {
    it->second.backup = path;
    ChangeLayout(it->second);
  }
  // The next backup starts once this result has run.
  QTimer::singleShot(0, this, [this] {
    NextBackup();
    EndIfDone();
  });
}

void CFileSystemDlg::ChangeLayout(Entry& entry)
{
  m_toChange.push_back(entry.reader);
  NextChange();
}

// Works like NextBackup, for the layout changes. The layout and the restore flag are copied for
// the worker, so it does not read the dialog's members. E_POINTER stands for a missing interface
// or a refused start and is handled like any failed start.
void CFileSystemDlg::NextChange()
{
  while (!m_changeCall->IsRunning() && !m_toChange.empty()) {
    CComPtr<IUnknown> key = m_toChange.front();
    m_toChange.pop_front();
    CComPtr<IProximityReader> reader;
    const SHORT layout = static_cast<SHORT>(m_newLayout);
    const VARIANT_BOOL restore = m_restore ? VARIANT_TRUE : VARIANT_FALSE;
    if (FAILED(key->QueryInterface(IID_IProximityReader, reinterpret_cast<void**>(&reader))) || !reader ||
        !m_changeCall->Start([this, key, reader, layout, restore]() -> quarn::shell::CBackgroundCall::Done {
          const HRESULT hr = reader->SetFileSystem(layout, VARIANT_TRUE, restore);
          return [this, key, hr] { LayoutChangeStarted(key, hr); };
        }))
      LayoutChangeStarted(key, E_POINTER);
  }
}

// Handles the return of SetFileSystem, which only tells whether the change began. S_FALSE and
// failures finish the reader here; after any other success it stays running until
// OnProcessFinished.
void CFileSystemDlg::LayoutChangeStarted(IUnknown* key, HRESULT hr)
{
  auto it = m_run.find(key);
  if (it != m_run.end() && it->second.state == State::Running) {
    Entry& entry = it->second;
    if (hr == S_FALSE) {
      // Already at that layout: nothing was changed and no events follow.
      DropBackup(entry.backup);
      entry.backup.clear();
      Finish(entry, false, kFileSystemCorrect);
    } else if (FAILED(hr)) {
      // Refused before it started: the reader is as it was.
      DropBackup(entry.backup);
      entry.backup.clear();
      Finish(entry, true, kFileSystemError);
    } else {
      m_list->SetItemMode(entry.row, kRowModeProgress);
      m_list->scrollTo(m_model->index(entry.row, 0));
    }
  }  // else its end arrived while the start waited
  QTimer::singleShot(0, this, [this] {
    NextChange();
    EndIfDone();
  });
}

// Nothing to do: LayoutChangeStarted already switches the row to progress.
HRESULT CFileSystemDlg::OnProcessStarted(EProcessType, IDispatch*)
{
  return S_OK;
}

// Finds the entry an event belongs to. Other process types, readers outside this run and readers
// already finished give null, so a repeated end event cannot lower m_running twice.
CFileSystemDlg::Entry* CFileSystemDlg::RunningEntry(EProcessType type, IDispatch* source)
{
  if (type != ptSettingFileSystem)
    return nullptr;
  CComPtr<IUnknown> key = ComIdentity(source);
  auto it = key ? m_run.find(key.p) : m_run.end();
  return it == m_run.end() || it->second.state != State::Running ? nullptr : &it->second;
}

HRESULT CFileSystemDlg::OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType,
                                      const VARIANT& info)
{
  if (Entry* entry = RunningEntry(type, source))
    ShowFileSystemStep(m_list, m_model, entry->row, subType, info);
  return S_OK;
}

HRESULT CFileSystemDlg::OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result)
{
  Entry* running = RunningEntry(type, source);
  if (!running)
    return S_OK;
  Entry& entry = *running;
  // Stricter than FAILED: S_FALSE counts as a failure here as well.
  const bool failed = result != S_OK;
  if (failed) {
    // The change had begun, so the reader's data may be gone; the file is kept and its path is
    // named in the closing message.
    if (!entry.backup.isEmpty())
      m_keptBackups << entry.backup;
  } else {
    DropBackup(entry.backup);
  }
  entry.backup.clear();
  Finish(entry, failed, failed ? kFileSystemError : kFileSystemFinished);
  EndIfDone();
  return S_OK;
}

// Closes one reader: ends its events, records the state, counts it off and updates its row. Call
// it once per entry, while that entry is running. It does not end the run, so callers must see
// that EndIfDone follows. The entry stays in m_run, where its state turns away later events.
void CFileSystemDlg::Finish(Entry& entry, bool failed, UINT text)
{
  Unadvise(entry.reader, entry.reader.p);
  entry.state = failed ? State::Failed : State::Succeeded;
  --m_running;
  if (failed)
    m_failed = true;
  m_list->SetItemMode(entry.row, kRowModeNone);
  if (QStandardItem* comment = m_model->item(entry.row, 1))
    comment->setText(ResourceString(text));
  const int image = failed ? kStateImageFailure : kStateImageSuccess;
  if (QStandardItem* first = m_model->item(entry.row, 0); first && image < m_images.size())
    first->setIcon(m_images[image]);
}

// Ends the run once all readers are started and none is running. It may be called more often than
// needed, as the last end event and a pending timer both lead here; m_done lets only the first
// call through. One failed reader is enough for the error text.
void CFileSystemDlg::EndIfDone()
{
  if (m_starting || m_running > 0 || m_done)
    return;
  m_done = true;
  if (m_failed) {
    QString text = ResourceString(kFileSystemError);
    if (const QString kept = KeptBackupsText(m_keptBackups); !kept.isEmpty())
      text += QStringLiteral("\n") + kept;
    m_note->SetImage(niError);
    m_note->SetText(text);
    m_cancel->setEnabled(true);
  } else {
    m_currentValue->setText(Layout(m_current));
    for (QWidget* label : {static_cast<QWidget*>(m_currentLabel), static_cast<QWidget*>(m_currentValue)}) {
      label->setEnabled(true);
      label->show();
    }
    ShowCloseButton(m_cancel);
    m_ok->hide();
  }
  // Done after a failed run too, since other readers in it may have taken the new layout.
  if (m_context.frame)
    m_context.frame->RefreshActivePane();
}

// Escape and the window's close button arrive here as well, so a disabled Cancel blocks every way
// out during the opening read and the run. The result code tells the caller whether the layout was
// changed.
void CFileSystemDlg::reject()
{
  if (!m_cancel->isEnabled())
    return;
  done(Succeeded() ? kClosedAfterSuccess : kClosed);
}
