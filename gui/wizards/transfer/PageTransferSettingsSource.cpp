/*
 * Lets the operator name a settings file or pick a reader as the source of the transfer and puts
 * that one choice into the shared record. The reader rows are gathered on a worker, then
 * ShowSourceReaders fills m_records and the table together and each row keeps the index of its
 * record. A file name outranks a selected reader throughout: while the field holds text the list
 * is disabled, Next is open once no read is running, and TakeSource stores the file. A reader has
 * to pass the logon check before Next leaves the page.
 */
#include "PageTransferSettingsSource.h"

#include "gui/wizards/WizardTextIds.h"

#include "TransferShared.h"
#include "gui/wizards/PageUserShared.h"
#include "gui/wizards/ReaderOpSupport.h"

#include "DialogText.h"
#include "gui/controls/ListColumns.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/FileDialogService.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/startup/AppContext.h"
#include "platform/com/ComPtr.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <QAbstractItemView>
#include <QModelIndex>
#include <QModelIndexList>
#include <QString>

#include <utility>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;
using transfer_pages::kBack;
using transfer_pages::kNext;
using transfer_pages::ReadOnlyItem;
using transfer_pages::Text16;

namespace {

// Control ids within dialog 439, used to look up the texts of its button and labels.
constexpr UINT kBrowse = 8625;
constexpr UINT kFileLabel = 65535;
constexpr UINT kReadersLabel = 65534;

}  // namespace

CPageTransferSettingsSource::CPageTransferSettingsSource(CTransferSettingsInfo& info)
  : CWizPageBase(kDialogId), m_info(info)
{
  SetHeaderTitle(ResourceString(kTransferTitleSource));
  SetHeaderSubTitle(ResourceString(kTransferSubTitleSource));
  setWindowTitle(ResourceString(kTransferCaption));
}

void CPageTransferSettingsSource::OnInitPage()
{
  auto* fileLabel = new QLabel(DialogText(kDialogId, kFileLabel), this);
  m_file = new QLineEdit(this);
  m_file->setObjectName(QStringLiteral("fileName"));
  m_file->setMaxLength(CTransferSettingsInfo::kMaxPath);
  fileLabel->setBuddy(m_file);
  m_browse = new QPushButton(DialogText(kDialogId, kBrowse), this);
  m_browse->setObjectName(QStringLiteral("browseButton"));
  m_readersLabel = new QLabel(DialogText(kDialogId, kReadersLabel), this);
  m_reading = new QLabel(ResourceString(kReadingReaders), this);
  m_reading->setObjectName(QStringLiteral("readingReaders"));
  m_reading->hide();
  m_rows = new QStandardItemModel(0, 3, this);
  m_rows->setHorizontalHeaderLabels(
      {ResourceString(kColumnReader), ResourceString(kNetwork), ResourceString(kColumnAddress)});
  m_list = userwizard::MakeList("sourceList", m_rows, this);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  const int em = fontMetrics().averageCharWidth();
  m_list->setColumnWidth(0, em * 28);
  m_list->setColumnWidth(1, em * 14);
  FitListColumns(m_list);
  m_readersLabel->setBuddy(m_list);

  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(m_file, 1);
  fileRow->addWidget(m_browse);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fileLabel);
  layout->addLayout(fileRow);
  layout->addSpacing(em);
  layout->addWidget(m_readersLabel);
  layout->addWidget(m_reading);
  layout->addWidget(m_list, 1);

  // With a file given by the caller the readers are not read at all and the list stays hidden. If
  // the operator then empties the field, Next closes, because there are no rows to choose from.
  if (m_info.FromFile() && !m_info.fileName.empty()) {
    m_file->setText(Text16(m_info.fileName));
    m_readersLabel->hide();
    m_list->hide();
  } else {
    FillSourceReaders();
  }
  // Has to follow FillSourceReaders, as a read that has just started keeps the list disabled even
  // though the field is empty.
  m_list->setEnabled(m_file->text().isEmpty() && !IsFilling());

  // Connected after the field got its first text, so the handler answers later changes and the
  // call at the end of this method sets the first button state.
  connect(m_file, &QLineEdit::textChanged, this, [this](const QString& text) {
    m_list->setEnabled(text.isEmpty() && !IsFilling());
    UpdateButtons();
  });
  connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateButtons(); });
  connect(m_browse, &QPushButton::clicked, this, &CPageTransferSettingsSource::Browse);
  UpdateButtons();
}

CPageTransferSettingsSource::~CPageTransferSettingsSource()
{
  // A list still read goes on without the page (Cancel never waits on the line).
  quarn::shell::CBackgroundCall::Leave(std::move(m_fillCall));
}

bool CPageTransferSettingsSource::IsFilling() const
{
  return m_fillCall && m_fillCall->IsRunning();
}

void CPageTransferSettingsSource::FillSourceReaders()
{
  // The records are read on a worker (reader commands); the list waits meanwhile.
  m_fillCall = std::make_unique<quarn::shell::CBackgroundCall>();
  // The worker's function holds its own reference, so the API object stays alive even when the
  // read outlasts the page.
  CComPtr<IApplication> api = m_info.context.api;
  // The worker fills just the shared vector; widgets and m_records are touched by the function it
  // returns. The vector is shared so that the rows can be handed over without copying the records
  // they own.
  const bool started = m_fillCall->Start([this, api]() -> quarn::shell::CBackgroundCall::Done {
    auto rows = std::make_shared<std::vector<ReaderRowFacts>>();
    ForEachApiReader(api, [&](IProximityReader* reader) { rows->push_back(ReadReaderRow(reader)); });
    return [this, rows] { ShowSourceReaders(*rows); };
  });
  // Without a worker the table stays empty, and a file name is then the one way to open Next.
  if (!started)
    return;
  m_reading->show();
  m_list->setCursor(Qt::BusyCursor);
  m_list->setEnabled(false);
}

void CPageTransferSettingsSource::ShowSourceReaders(std::vector<ReaderRowFacts>& rows)
{
  m_reading->hide();
  m_list->unsetCursor();
  // Looks at the field again, because a file name may have been typed while the readers were read.
  m_list->setEnabled(m_file->text().isEmpty());
  const CReaderInfo* current = m_info.context.currentReader;
  int currentRow = -1;
  for (ReaderRowFacts& row : rows) {
    auto* name = ReadOnlyItem(Text16(row.record->GetName()));
    name->setIcon(ReaderRowImage(row.loggedOn));
    // The row keeps its record's index, so the sorted list still finds it.
    name->setData(static_cast<int>(m_records.size()), Qt::UserRole);
    auto* address = ReadOnlyItem(QString::number(row.record->GetNetworkAddress()));
    // Compared by serial number, as the current reader has a record of its own. This must come
    // before row.record is moved away, and the size of m_records is at this point the index the
    // record is about to get.
    if (current && current->GetSerialNumber() == row.record->GetSerialNumber())
      currentRow = static_cast<int>(m_records.size());
    m_records.push_back(std::move(row.record));
    m_rows->appendRow({name, ReadOnlyItem(Text16(row.network)), address});
  }
  // Sorting moves the rows but not m_records. If the third record sorts to the top, row 0 still
  // carries index 2, so from here on a record is found through Qt::UserRole and not through the
  // row number.
  m_rows->sort(0);
  // Preselects the current reader. When it is not in the list currentRow is still -1, which
  // matches no row since the stored indexes start at 0.
  for (int row = 0; row < m_rows->rowCount(); ++row) {
    if (m_rows->item(row, 0)->data(Qt::UserRole).toInt() != currentRow)
      continue;
    const QModelIndex index = m_rows->index(row, 0);
    m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_list->scrollTo(index);
  }
  // A lone reader is no use as a source: the source is left out of the targets, so none would
  // remain. The page then offers the file alone.
  if (m_rows->rowCount() == 1) {
    m_readersLabel->hide();
    m_list->hide();
  }
  // The operator may have gone back while the readers were read; the buttons then belong to
  // another page and are left as they are.
  if (GetSheet() && GetSheet()->GetActivePage() == this)
    UpdateButtons();
}

// Goes from the selected row through its stored index to the record, and gives null before the
// list exists, without a selection or for an index outside m_records.
IProximityReader* CPageTransferSettingsSource::SelectedReader() const
{
  if (!m_list)
    return nullptr;
  const QModelIndexList rows = m_list->selectionModel()->selectedRows(0);
  if (rows.isEmpty())
    return nullptr;
  const int record = rows.first().data(Qt::UserRole).toInt();
  return record >= 0 && record < static_cast<int>(m_records.size())
             ? m_records[static_cast<size_t>(record)]->GetReader()
             : nullptr;
}

// Next needs a file name, or a selected reader among at least two rows, so that one remains as a
// target. With one row a selection does not count, even if ShowSourceReaders made it.
void CPageTransferSettingsSource::UpdateButtons()
{
  // Not while the readers are read.
  const bool chosen = !IsFilling() && (!m_file->text().isEmpty() || (m_rows->rowCount() >= 2 && SelectedReader()));
  PostWizardButtons(chosen ? kBack | kNext : kBack);
}

int CPageTransferSettingsSource::OnSetActive()
{
  UpdateButtons();
  return 0;
}

void CPageTransferSettingsSource::Browse()
{
  if (!m_info.context.fileDialog)
    return;
  quarn::shell::FileDialogRequest request;
  request.kind = quarn::shell::FileDialogRequest::Kind::Open;
  request.filters = quarn::shell::FilterListFromText(ResourceString(kExportFilesFilter));
  request.defaultSuffix = QStringLiteral("xml");
  const auto chosen = m_info.context.fileDialog->Run(this, request);
  // Setting the text fires textChanged, which disables the list and updates the buttons. A
  // cancelled dialog leaves the field as it was.
  if (chosen && !chosen->path.isEmpty())
    m_file->setText(chosen->path);
}

// Storing one kind of source clears the other, so the record does not keep both. With neither a
// file name nor a selected reader the earlier source stays.
void CPageTransferSettingsSource::TakeSource()
{
  if (!m_file->text().isEmpty()) {
    m_info.fileName = m_file->text().left(CTransferSettingsInfo::kMaxPath).toStdU16String();
    m_info.sourceReader.Release();
  } else if (IProximityReader* reader = SelectedReader()) {
    m_info.sourceReader = reader;
    m_info.fileName.clear();
  }
}

int CPageTransferSettingsSource::OnWizardNext()
{
  // Drops the flags of the caller or of an earlier pass, even when Next is refused below. Until
  // flags are set again, FromReader() is true, also for a file.
  m_info.flags = 0;
  if (m_file->text().isEmpty()) {
    IProximityReader* reader = SelectedReader();
    if (!reader) {
      if (m_info.context.messageBox)
        quarn::shell::ShowResourceMessage(*m_info.context.messageBox, this, kTransferSelectReader,
                                          quarn::shell::MessageIcon::Warning, quarn::shell::MessageButtons::Ok);
      return -1;
    }
    // Tested before TakeSource, so a refused logon keeps the page open and leaves the stored
    // source unchanged. A file needs no such test.
    if (!IsLoggedOnAtLevel(reader, m_info.context.AccountLevel()))
      return -1;
  }
  TakeSource();
  return 0;
}

// Stores the choice as Next does, but without the logon test and without touching the flags.
int CPageTransferSettingsSource::OnApply()
{
  TakeSource();
  return 0;
}
