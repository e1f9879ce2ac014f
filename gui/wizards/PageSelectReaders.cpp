#include "PageSelectReaders.h"

#include "DialogText.h"
#include "PropertySheetEx.h"

#include "gui/controls/ListColumns.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/NetworkInfo.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

constexpr UINT kTextReader = 7010;
constexpr UINT kTextNetwork = 7007;
constexpr UINT kTextAddress = 7001;
constexpr UINT kSelectAll = 1601;
constexpr UINT kDeselectAll = 1602;
constexpr int kLockedRole = Qt::UserRole + 1;
constexpr UINT kReaderBitmap = 207;
constexpr int kImageLoggedOn = 2;
constexpr int kImageLoggedOff = 3;

// A reader row's image: the reader logged on or not.
QIcon ReaderImage(IProximityReader* reader)
{
  QList<QPixmap> images;
  LoadImageListBitmap(&images, kReaderBitmap, 16);
  VARIANT_BOOL loggedOn = VARIANT_FALSE;
  const bool on = SUCCEEDED(reader->get_IsLoggedOn(&loggedOn)) && loggedOn == VARIANT_TRUE;
  const int image = on ? kImageLoggedOn : kImageLoggedOff;
  return image < images.size() ? QIcon(images[image]) : QIcon();
}

bool SameSerial(const CReaderInfo* list, LONG serialNumber)
{
  for (const CReaderInfo* record = list; record; record = record->GetNext())
    if (record->GetSerialNumber() == serialNumber)
      return true;
  return false;
}

}  // namespace

CPageSelectReaders::CPageSelectReaders(quarn::shell::AppContext& context, CWizardValueStore* store, UINT titleId,
                                       UINT headerTitleId, UINT headerSubTitleId, int modes, ReaderList* ownerList,
                                       QWidget* parent)
  : CWizPageBase(kDialogId, store, parent),
    m_context(context),
    m_title(quarn::shell::ResourceString(titleId)),
    // Single choice wins over checking every reader.
    m_modes((modes & kSingleChoice) ? kSingleChoice : modes),
    m_ownerList(ownerList)
{
  SetHeaderTitle(quarn::shell::ResourceString(headerTitleId));
  SetHeaderSubTitle(quarn::shell::ResourceString(headerSubTitleId));
}

CPageSelectReaders::~CPageSelectReaders() = default;

void CPageSelectReaders::OnInitPage()
{
  m_rows = new QStandardItemModel(0, 3, this);
  m_rows->setHorizontalHeaderLabels({quarn::shell::ResourceString(kTextReader),
                                     quarn::shell::ResourceString(kTextNetwork),
                                     quarn::shell::ResourceString(kTextAddress)});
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
  connect(m_rows, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
    if (item->column() == 0)
      OnItemChanged(item->row());
  });
  connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this](const QItemSelection& selected) {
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

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_selectAll);
  buttons->addWidget(m_deselectAll);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_list, 1);
  layout->addLayout(buttons);
}

int CPageSelectReaders::OnSetActive()
{
  setWindowTitle(m_title);
  if (!m_filled) {
    FillReaders(nullptr, true, false);
    if (m_modes & kCheckAll)
      CheckAll(true);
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

void CPageSelectReaders::FillReaders(const CReaderInfo* preselected, bool allowChanges, bool fromListOnly)
{
  m_changing = true;
  m_rows->removeRows(0, m_rows->rowCount());
  m_records.clear();
  m_checked.clear();
  int lockedRows = 0;
  auto tick = [&](int row) { Preselect(row, allowChanges); };
  if (fromListOnly) {
    for (const CReaderInfo* record = preselected; record; record = record->GetNext()) {
      int row = AddReaderRow(record->GetReader(), allowChanges, lockedRows);
      if (row >= 0)
        tick(row);
    }
  } else if (m_context.api) {
    CComPtr<ICollection> readers;
    if (m_context.api->get_Readers(&readers) == S_OK && readers) {
      CComVariant item;
      for (HRESULT hr = readers->get_FirstItem(&item); hr == S_OK; hr = readers->get_NextItem(&item)) {
        CComQIPtr<IProximityReader> reader(item.vt == VT_DISPATCH ? item.pdispVal : nullptr);
        CReaderInfo* record = nullptr;
        int row = AddReaderRow(reader, allowChanges, lockedRows, &record);
        if (row >= 0 && SameSerial(preselected, record->GetSerialNumber()))
          tick(row);
        item.Clear();
      }
    }
  }
  m_changing = false;
  m_filled = true;
  UpdateButtons();
}

int CPageSelectReaders::AddReaderRow(IProximityReader* reader, bool allowChanges, int& lockedRows, CReaderInfo** out)
{
  if (!reader)
    return -1;
  auto record = std::make_unique<CReaderInfo>(reader, 0);
  if (m_excluded != -1 && record->GetSerialNumber() == m_excluded)
    return -1;
  CComPtr<IReaderNetwork> network;
  reader->get_Network(&network);
  const CNetworkInfo networkInfo(network);

  auto* name = new QStandardItem(QString::fromStdU16String(record->GetName()));
  name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  name->setCheckState(Qt::Unchecked);
  name->setIcon(ReaderImage(reader));
  auto* networkName = new QStandardItem(QString::fromStdU16String(networkInfo.name));
  auto* address = new QStandardItem(QString::number(record->GetNetworkAddress()));
  for (QStandardItem* cell : {networkName, address})
    cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  const bool wasChanging = m_changing;
  m_changing = true;
  m_records.push_back(std::move(record));
  m_checked.push_back(false);
  m_rows->appendRow({name, networkName, address});
  const int row = m_rows->rowCount() - 1;
  if (out)
    *out = m_records.back().get();

  const CReaderInfo* current = m_context.currentReader;
  if (current && current->GetSerialNumber() == m_records.back()->GetSerialNumber()) {
    SetChecked(row, true);
    if (!allowChanges) {
      name->setData(true, kLockedRole);
      name->setFlags(name->flags() & ~Qt::ItemIsUserCheckable);
      ++lockedRows;
    }
  }
  m_changing = wasChanging;
  return row;
}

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
  UpdateButtons();
}

const CReaderInfo* CPageSelectReaders::RecordAt(int row) const
{
  return row >= 0 && row < static_cast<int>(m_records.size()) ? m_records[static_cast<size_t>(row)].get() : nullptr;
}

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
  if (checked == m_checked[static_cast<size_t>(row)])
    return;  // another change of the row than its check
  if (IsLocked(row)) {
    SetChecked(row, !checked);
    return;
  }
  m_checked[static_cast<size_t>(row)] = checked;
  if (m_modes & kSingleChoice)
    MakeOnlyChoice(row);
  else
    PostNextButton();
}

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
  bool everyRowLocked = true;
  for (int row = 0; row < m_rows->rowCount(); ++row)
    everyRowLocked = everyRowLocked && IsLocked(row);
  m_selectAll->setEnabled(!everyRowLocked);
  m_deselectAll->setEnabled(!everyRowLocked);
}

void CPageSelectReaders::PostNextButton()
{
  PostWizardButtons(CountChecked() > 0 && !m_holdNext ? CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT
                                       : CPropertySheetEx::PSWIZB_BACK);
}
