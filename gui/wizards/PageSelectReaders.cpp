/*
 * Lets the operator tick readers in a list whose contents are read on a worker, since reader
 * commands can be slow. A fill request is completed in StartFill, read in StartFilling, and turned
 * into rows back on the page's side; a newer request replaces the one being read. The rows,
 * m_records and m_checked run in parallel by row index and must change together. m_changing marks
 * the page's own changes so the list's signals are not taken for clicks. Next depends on the
 * ticks, on HoldNext and on no fill being pending.
 */
#include "PageSelectReaders.h"

#include "WizardTextIds.h"

#include "DialogText.h"
#include "PropertySheetEx.h"

#include "gui/controls/ListColumns.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/NetworkInfo.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "PageUserShared.h"
#include "ReaderOpSupport.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

using namespace quarn::wizards::text;

namespace {

constexpr UINT kSelectAll = 1601;
constexpr UINT kDeselectAll = 1602;
// Set on the first cell of a row whose tick the operator may not change; IsLocked reads it.
constexpr int kLockedRole = Qt::UserRole + 1;
constexpr UINT kReaderBitmap = 207;
constexpr int kImageLoggedOn = 2;
constexpr int kImageLoggedOff = 3;

}  // namespace

// Sends commands to the reader, so the fill calls it on the worker. A failed logon query counts as
// logged off.
ReaderRowFacts ReadReaderRow(IProximityReader* reader)
{
  ReaderRowFacts row;
  row.record = std::make_unique<CReaderInfo>(reader, 0);
  CComPtr<IReaderNetwork> network;
  reader->get_Network(&network);
  row.network = CNetworkInfo(network).name;
  VARIANT_BOOL loggedOn = VARIANT_FALSE;
  row.loggedOn = SUCCEEDED(reader->get_IsLoggedOn(&loggedOn)) && loggedOn == VARIANT_TRUE;
  return row;
}

QIcon ReaderRowImage(bool loggedOn)
{
  QList<QPixmap> images;
  LoadImageListBitmap(&images, kReaderBitmap, 16);
  const int image = loggedOn ? kImageLoggedOn : kImageLoggedOff;
  // A bitmap with too few images gives an empty icon: with 3 images, index 3 for a logged off
  // reader is past the end.
  return image < images.size() ? QIcon(images[image]) : QIcon();
}

// What a fill reads on the worker, held by value.
struct CPageSelectReaders::FillRequest {
  CComPtr<IApplication> api;
  bool fromListOnly = false;
  bool allowChanges = true;
  bool checkAll = false;                          // the first fill of a page that ticks every reader
  std::vector<CComPtr<IProximityReader>> listed;  // fromListOnly: these readers, each ticked
  std::vector<LONG> tickedSerials;                // else: the readers of these serial numbers ticked
  std::vector<CComPtr<IUser>> holders;            // and those of these users
  // -1 stands for no exclusion.
  LONG excluded = -1;
  CComPtr<IProximityReader> excludedReader;  // its serial number is read first
};

// A row as the worker read it.
struct CPageSelectReaders::BuiltRow : ReaderRowFacts {
  bool ticked = false;
};

CPageSelectReaders::CPageSelectReaders(quarn::shell::AppContext& context, CWizardValueStore* store, UINT titleId,
                                       UINT headerTitleId, UINT headerSubTitleId, int modes, ReaderList* ownerList,
                                       QWidget* parent)
  : CWizPageBase(kDialogId, store, parent), m_context(context), m_title(quarn::shell::ResourceString(titleId)),
    // Single choice wins over checking every reader.
    m_modes((modes & kSingleChoice) ? kSingleChoice : modes), m_ownerList(ownerList)
{
  SetHeaderTitle(quarn::shell::ResourceString(headerTitleId));
  SetHeaderSubTitle(quarn::shell::ResourceString(headerSubTitleId));
}

CPageSelectReaders::~CPageSelectReaders()
{
  // A fill still running goes on without the page (Cancel never waits on the line).
  quarn::shell::CBackgroundCall::Leave(std::move(m_fillCall));
}

void CPageSelectReaders::OnInitPage()
{
  m_rows = new QStandardItemModel(0, 3, this);
  m_rows->setHorizontalHeaderLabels({quarn::shell::ResourceString(kColumnReader),
                                     quarn::shell::ResourceString(kNetwork),
                                     quarn::shell::ResourceString(kColumnAddress)});
  m_list = new QTreeView(this);
  m_list->setObjectName(QStringLiteral("readerList"));
  m_list->setModel(m_rows);
  m_list->setRootIsDecorated(false);
  m_list->setUniformRowHeights(true);
  m_list->setAllColumnsShowFocus(true);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  const int em = fontMetrics().averageCharWidth();
  m_list->setColumnWidth(0, em * 28);
  m_list->setColumnWidth(1, em * 14);
  m_list->setIconSize(QSize(16, 16));
  FitListColumns(m_list);
  // The model reports changes of any cell and of any kind; the check box is in column 0 only, and
  // OnItemChanged sorts out the rest.
  connect(m_rows, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
    if (item->column() == 0)
      OnItemChanged(item->row());
  });
  connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected) {
            // In single choice, choosing a row counts as a change of it (the focus alone does not).
            if (!(m_modes & kSingleChoice) || m_changing || selected.indexes().isEmpty())
              return;
            const int row = selected.indexes().first().row();
            if (!IsLocked(row))
              MakeOnlyChoice(row);
          });

  m_selectAll = new QPushButton(DialogText(kDialogId, kSelectAll), this);
  m_selectAll->setObjectName(QStringLiteral("selectAllButton"));
  m_deselectAll = new QPushButton(DialogText(kDialogId, kDeselectAll), this);
  m_deselectAll->setObjectName(QStringLiteral("deselectAllButton"));
  connect(m_selectAll, &QPushButton::clicked, this, [this] { CheckAll(true); });
  connect(m_deselectAll, &QPushButton::clicked, this, [this] { CheckAll(false); });

  m_fillingNote = new QLabel(quarn::shell::ResourceString(kReadingReaders), this);
  m_fillingNote->setObjectName(QStringLiteral("readingReaders"));
  m_fillingNote->hide();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_selectAll);
  buttons->addWidget(m_deselectAll);
  // The style's margins, as the other pages of the wizards have them.
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_fillingNote);
  layout->addWidget(m_list, 1);
  layout->addLayout(buttons);
}

int CPageSelectReaders::OnSetActive()
{
  setWindowTitle(m_title);
  // A fill asked for before the page is first shown has already set m_filled, so its preselection
  // is not replaced by this default fill.
  if (!m_filled) {
    auto request = std::make_shared<FillRequest>();
    request->checkAll = m_modes & kCheckAll;
    StartFill(std::move(request));
  }
  const bool single = m_modes & kSingleChoice;
  m_selectAll->setVisible(!single);
  m_deselectAll->setVisible(!single);
  PostNextButton();
  return 0;
}

int CPageSelectReaders::OnApply()
{
  if (!m_selection)
    BuildSelection();
  return 0;
}

// The two ways to exclude a reader replace each other, so the last call counts. StartFill copies
// the setting, so a change takes effect with the next fill.
void CPageSelectReaders::SetExcludedSerialNumber(LONG serialNumber)
{
  m_excluded = serialNumber;
  m_excludedReader.Release();
}

void CPageSelectReaders::SetExcludedReader(IProximityReader* reader)
{
  m_excluded = -1;
  m_excludedReader = reader;
}

// Walks the chain of records from preselected; null gives no ticks. With fromListOnly the list
// shows just these readers, all ticked; otherwise it shows the API's readers and ticks those whose
// serial numbers match.
void CPageSelectReaders::FillReaders(const CReaderInfo* preselected, bool allowChanges, bool fromListOnly)
{
  auto request = std::make_shared<FillRequest>();
  request->fromListOnly = fromListOnly;
  request->allowChanges = allowChanges;
  for (const CReaderInfo* record = preselected; record; record = record->GetNext()) {
    if (fromListOnly)
      request->listed.emplace_back(record->GetReader());
    else
      request->tickedSerials.push_back(record->GetSerialNumber());
  }
  StartFill(std::move(request));
}

void CPageSelectReaders::FillReadersHolding(std::vector<CComPtr<IUser>> users, bool allowChanges)
{
  auto request = std::make_shared<FillRequest>();
  request->allowChanges = allowChanges;
  request->holders = std::move(users);
  StartFill(std::move(request));
}

bool CPageSelectReaders::IsFilling() const
{
  return m_fill != nullptr;
}

// Completes a private copy of the request with the API and the exclusion as they are now, then
// empties the list at once. The pointer in m_fill identifies the newest request and, while set,
// means that a fill is pending. The list must exist already, so OnInitPage has to come first.
void CPageSelectReaders::StartFill(std::shared_ptr<const FillRequest> request)
{
  auto full = std::make_shared<FillRequest>(*request);
  full->api = m_context.api;
  full->excluded = m_excluded;
  full->excludedReader = m_excludedReader;
  m_fill = std::move(full);
  m_filled = true;
  // Removing rows can change the selection, which must not count as a choice while rows and
  // records are out of step.
  m_changing = true;
  m_rows->removeRows(0, m_rows->rowCount());
  m_records.clear();
  m_checked.clear();
  m_changing = false;
  ShowFilling(true);
  // A fill still running ends first; its end starts this one.
  if (!m_fillCall || !m_fillCall->IsRunning())
    StartFilling();
}

void CPageSelectReaders::StartFilling()
{
  if (!m_fillCall)
    m_fillCall = std::make_unique<quarn::shell::CBackgroundCall>();
  // The worker holds the request by this pointer, so it stays alive and unchanged even when m_fill
  // moves on to another one.
  const std::shared_ptr<const FillRequest> request = m_fill;
  const bool started = m_fillCall->Start([this, request]() -> quarn::shell::CBackgroundCall::Done {
    // The reader commands: serial numbers, names, addresses, networks.
    LONG excluded = request->excluded;
    // The excluded reader is known only as an object here; if its serial number cannot be read, no
    // reader is left out.
    if (request->excludedReader && FAILED(request->excludedReader->get_SerialNumber(&excluded)))
      excluded = -1;
    std::vector<LONG> ticked = request->tickedSerials;
    for (LONG serial : userwizard::HolderSerialNumbers(request->holders))
      ticked.push_back(serial);
    // The records are move-only, so the rows sit behind a shared pointer that the returned closure
    // can carry.
    auto rows = std::make_shared<std::vector<BuiltRow>>();
    auto add = [&](IProximityReader* reader, bool tick) {
      if (!reader)
        return;
      BuiltRow row;
      // Assigns the base part only; the tick is worked out below, after the exclusion.
      static_cast<ReaderRowFacts&>(row) = ReadReaderRow(reader);
      if (excluded != -1 && row.record->GetSerialNumber() == excluded)
        return;
      // Ticked when the caller says so or when the serial number is wanted: with serials 5 and 7
      // in ticked, reader 7 is ticked and reader 8 is not.
      row.ticked = tick || std::find(ticked.begin(), ticked.end(), row.record->GetSerialNumber()) != ticked.end();
      rows->push_back(std::move(row));
    };
    if (request->fromListOnly) {
      for (const CComPtr<IProximityReader>& reader : request->listed)
        add(reader, true);
    } else {
      ForEachApiReader(request->api, [&](IProximityReader* reader) { add(reader, false); });
    }
    return [this, request, rows] {
      // Compares pointers, not contents. If B was requested while A was read, A's rows are dropped
      // and B is read now; if C then replaced B before A ended, only C is read.
      if (request != m_fill) {
        StartFilling();  // asked for again meanwhile
        return;
      }
      // Must come before the button updates, because Next stays off as long as m_fill is set.
      m_fill.reset();
      ShowFilling(false);
      AddRows(*rows, request->allowChanges);
      if (request->checkAll)
        CheckAll(true);
      // Runs with the rows and ticks in place, before the buttons are worked out, so changes made
      // here are still taken into account.
      OnReadersFilled();
      UpdateButtons();
      if (GetSheet() && GetSheet()->GetActivePage() == this)
        PostNextButton();
    };
  });
  if (!started) {
    // No worker: the list stays empty.
    m_fill.reset();
    ShowFilling(false);
    UpdateButtons();
  }
}

// Turns the two check buttons off but never on again: after a fill, UpdateButtons decides that
// from the locks. Next is posted only while this page is the active one, as the wizard buttons are
// shared.
void CPageSelectReaders::ShowFilling(bool filling)
{
  if (m_fillingNote)
    m_fillingNote->setVisible(filling);
  m_list->setEnabled(!filling);
  if (filling) {
    m_list->setCursor(Qt::BusyCursor);
    m_selectAll->setEnabled(false);
    m_deselectAll->setEnabled(false);
  } else {
    m_list->unsetCursor();
  }
  if (GetSheet() && GetSheet()->GetActivePage() == this)
    PostNextButton();
}

// Takes the records out of rows and appends one list row for each. The current reader is ticked in
// every case and, without allowChanges, locked too.
void CPageSelectReaders::AddRows(std::vector<BuiltRow>& rows, bool allowChanges)
{
  m_changing = true;
  const CReaderInfo* current = m_context.currentReader;
  for (BuiltRow& built : rows) {
    auto* name = new QStandardItem(QString::fromStdU16String(built.record->GetName()));
    name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    name->setCheckState(Qt::Unchecked);
    name->setIcon(ReaderRowImage(built.loggedOn));
    auto* networkName = new QStandardItem(QString::fromStdU16String(built.network));
    auto* address = new QStandardItem(QString::number(built.record->GetNetworkAddress()));
    for (QStandardItem* cell : {networkName, address})
      cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    // Read before the record is moved away on the next line; built.record is null from then on.
    const LONG serial = built.record->GetSerialNumber();
    m_records.push_back(std::move(built.record));
    // SetChecked below indexes m_checked by row, so the entry has to exist by then.
    m_checked.push_back(false);
    m_rows->appendRow({name, networkName, address});
    const int row = m_rows->rowCount() - 1;
    if (current && current->GetSerialNumber() == serial) {
      SetChecked(row, true);
      if (!allowChanges) {
        name->setData(true, kLockedRole);
        // Without this flag a click no longer toggles the box; the role is what CheckAll and
        // MakeOnlyChoice go by.
        name->setFlags(name->flags() & ~Qt::ItemIsUserCheckable);
      }
    }
    if (built.ticked)
      Preselect(row, allowChanges);
  }
  m_changing = false;
}

// Chains copies of the ticked records, so the selection survives a later refill of the list. With
// rows 0 and 2 ticked, the copy of row 0 is the head and row 2 is appended to it; with none ticked
// the result is null. The owner's list shares the same chain.
CPageSelectReaders::ReaderList CPageSelectReaders::BuildSelection()
{
  m_selection.reset();
  for (int row = 0; row < m_rows->rowCount(); ++row) {
    if (!IsChecked(row))
      continue;
    auto copy = std::make_unique<CReaderInfo>(*m_records[static_cast<size_t>(row)]);
    if (!m_selection)
      m_selection = std::shared_ptr<CReaderInfo>(copy.release());
    else
      m_selection->Append(std::move(copy));  // refused for a serial number already there
  }
  if (m_ownerList)
    *m_ownerList = m_selection;
  return m_selection;
}

// Gives 0 before OnInitPage has made the model.
int CPageSelectReaders::CountChecked() const
{
  int count = 0;
  for (int row = 0; m_rows && row < m_rows->rowCount(); ++row)
    count += IsChecked(row);
  return count;
}

int CPageSelectReaders::RowCount() const
{
  return m_rows ? m_rows->rowCount() : 0;
}

// Locked rows keep their state. The guard silences the change signals, so Next is posted once at
// the end, not once per row.
void CPageSelectReaders::CheckAll(bool check)
{
  m_changing = true;
  for (int row = 0; row < m_rows->rowCount(); ++row)
    if (!IsLocked(row))
      SetChecked(row, check);
  m_changing = false;
  PostNextButton();
}

bool CPageSelectReaders::IsChecked(int row) const
{
  const QStandardItem* item = m_rows->item(row, 0);
  return item && item->checkState() == Qt::Checked;
}

// Updates the box and its remembered state together. The guard is restored, not cleared, because
// callers such as AddRows are still inside their own guarded change.
void CPageSelectReaders::SetChecked(int row, bool check)
{
  const bool wasChanging = m_changing;
  m_changing = true;
  m_rows->item(row, 0)->setCheckState(check ? Qt::Checked : Qt::Unchecked);
  m_checked[static_cast<size_t>(row)] = check;
  m_changing = wasChanging;
}

void CPageSelectReaders::Preselect(int row, bool allowChanges)
{
  if (row < 0 || row >= m_rows->rowCount())
    return;
  SetChecked(row, true);
  if (!allowChanges && !IsLocked(row)) {
    QStandardItem* item = m_rows->item(row, 0);
    item->setData(true, kLockedRole);
    item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
  }
  // Locking this row may have locked the last free one, which turns the two check buttons off.
  UpdateButtons();
}

// Null for a row outside the list. The record stays the page's and is gone with the next fill.
const CReaderInfo* CPageSelectReaders::RecordAt(int row) const
{
  return row >= 0 && row < static_cast<int>(m_records.size()) ? m_records[static_cast<size_t>(row)].get() : nullptr;
}

// Releasing the hold does not turn Next on by itself: a tick is still needed and no fill may be
// pending.
void CPageSelectReaders::HoldNext(bool hold)
{
  m_holdNext = hold;
  // The buttons are the shown page's: a page left meanwhile sets them when shown again.
  if (GetSheet() && GetSheet()->GetActivePage() == this)
    PostNextButton();
}

bool CPageSelectReaders::IsLocked(int row) const
{
  const QStandardItem* item = m_rows->item(row, 0);
  return item && item->data(kLockedRole).toBool();
}

void CPageSelectReaders::OnItemChanged(int row)
{
  if (m_changing)
    return;
  const bool checked = IsChecked(row);
  // m_checked holds the last accepted state, which tells a real toggle from a changed icon, text
  // or flag.
  if (checked == m_checked[static_cast<size_t>(row)])
    return;  // another change of the row than its check
  if (IsLocked(row)) {
    // Since the state differed from the remembered one, its opposite is the state before the
    // click.
    SetChecked(row, !checked);
    return;
  }
  m_checked[static_cast<size_t>(row)] = checked;
  // This also covers unticking: clearing the box of the chosen row ticks it again, so a click
  // cannot leave single choice empty.
  if (m_modes & kSingleChoice)
    MakeOnlyChoice(row);
  else
    PostNextButton();
}

// Other rows lose their ticks unless they are locked, so a locked ticked reader stays selected
// beside the new choice.
void CPageSelectReaders::MakeOnlyChoice(int row)
{
  SetChecked(row, true);
  for (int other = 0; other < m_rows->rowCount(); ++other)
    if (other != row && !IsLocked(other))
      SetChecked(other, false);
  PostNextButton();
}

void CPageSelectReaders::UpdateButtons()
{
  // Stays true for an empty list, so both buttons are off when there is nothing to tick.
  bool everyRowLocked = true;
  for (int row = 0; row < m_rows->rowCount(); ++row)
    everyRowLocked = everyRowLocked && IsLocked(row);
  m_selectAll->setEnabled(!everyRowLocked);
  m_deselectAll->setEnabled(!everyRowLocked);
}

// Back is on in either case. Two ticked readers with the hold set give Back alone; once the hold
// is released and no fill is pending, Next joins it.
void CPageSelectReaders::PostNextButton()
{
  PostWizardButtons(CountChecked() > 0 && !m_holdNext && !IsFilling()
                        ? CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT
                        : CPropertySheetEx::PSWIZB_BACK);
}
