/*
 * Lists a reader's holidays, lets the user add, change and remove them, and writes the result to
 * that reader or to every reader found. The list model is the working copy: each row keeps its
 * dates under Qt::UserRole, and Record and SetRow convert between rows and records. Reading and
 * writing run through one background call, whose returned function continues on the dialog with
 * HolidaysRead or Written. SetBusy locks the controls meanwhile, and m_modified decides whether OK
 * writes and whether Cancel asks. A smaller dialog edits a single record and checks its dates
 * before handing it back.
 */
#include "ReaderHolidaysDlg.h"

#include "WizardTextIds.h"

#include "DialogText.h"
#include "ReaderOpSupport.h"

#include "gui/controls/ListColumns.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/DialogLauncher.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"

#include "QuarnAPI.h"

#include "platform/com/Proxy.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimeEdit>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>

using namespace quarn::wizards::text;

using quarn::shell::DialogId;
using quarn::shell::DialogRequest;
using quarn::shell::MessageAnswer;
using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;
using quarn::shell::ResourceString;

namespace {

constexpr UINT kHolidaysIcon = 327;  // language module icon
constexpr UINT kHolidaysCaption = 0;
constexpr UINT kRemove = 3058;
constexpr UINT kEdit = 3059;
constexpr UINT kAdd = 3060;
constexpr UINT kHolidaysAllReaders = 3062;
constexpr UINT kDescriptionLabel = 3036;
constexpr UINT kStartLabel = 3064;
constexpr UINT kEndLabel = 3065;

constexpr UINT kBitmapHolidays = 328;

// Without a message box service the answer is Cancel, so callers that go on only after a Yes take
// the cautious branch. A null argument selects the plain text; an empty but non-null one is still
// passed on for insertion.
MessageAnswer Ask(quarn::shell::AppContext& context, QWidget* owner, UINT id, MessageIcon icon, MessageButtons buttons,
                  const QString& argument = QString())
{
  if (!context.messageBox)
    return MessageAnswer::Cancel;
  const QString text = argument.isNull() ? ResourceString(id) : ResourceString(id, argument.toStdU16String());
  return context.messageBox->Show(owner, id, text, icon, buttons);
}

// A missing reader or an unreadable name gives a null string, which Ask treats as having no
// argument.
QString ReaderName(IProximityReader* reader)
{
  CComBSTR name;
  if (!reader || FAILED(reader->get_Name(&name)) || !name)
    return QString();
  return QString::fromStdU16String(std::u16string(name.m_str, name.Length()));
}

// The difference of two starts in whole days, truncated toward zero (0 for an invalid one).
long StartDays(const QDateTime& a, const QDateTime& b)
{
  // The result is positive when a is later than b. With b at 1 June 08:00, a at 2 June 07:00 is
  // 82800 seconds later and gives 0, while 2 June 09:00 is 90000 seconds later and gives 1.
  if (!a.isValid() || !b.isValid())
    return 0;
  return static_cast<long>(std::trunc(static_cast<double>(b.secsTo(a)) / 86400.0));
}

// The holidays of a collection as records (any thread).
std::vector<CHolidayRecord> HolidayRecords(ICollection* holidays)
{
  std::vector<CHolidayRecord> records;
  CComVariant item;
  // The loop goes on only while the result is exactly S_OK, because a success code such as S_FALSE
  // would pass a SUCCEEDED test.
  for (HRESULT hr = holidays->get_FirstItem(&item); hr == S_OK; hr = holidays->get_NextItem(&item)) {
    CComQIPtr<IHoliday> holiday(item.vt == VT_DISPATCH ? item.pdispVal : nullptr);
    // The query above has taken its own reference, so the variant can be emptied here before the
    // next item is fetched into it.
    item.Clear();
    if (!holiday)
      continue;
    CHolidayRecord record;
    CComBSTR description;
    DATE start = 0, end = 0;
    if (SUCCEEDED(holiday->get_Description(&description)) && description)
      record.description = QString::fromStdU16String(std::u16string(description.m_str, description.Length()));
    if (SUCCEEDED(holiday->get_StartDate(&start)))
      record.start = DateToDateTime(start);
    if (SUCCEEDED(holiday->get_EndDate(&end)))
      record.end = DateToDateTime(end);
    // Set even when a getter above failed: the flag says the record stands for a holiday, not that
    // both dates could be read. An unread date stays as the record was created.
    record.valid = true;
    records.push_back(record);
  }
  return records;
}

// Replaces the reader's holidays with the collection's.
HRESULT ReplaceHolidays(IProximityReader* reader, ICollection* holidays)
{
  // The old list has to be removed before the new one is added, and nothing is added when the
  // removal fails. A null reader is reported as a failure like any other, so the caller needs no
  // test of its own.
  HRESULT hr = reader ? reader->RemoveHolidays() : E_POINTER;
  if (SUCCEEDED(hr))
    hr = reader->AddHolidays(holidays);
  return hr;
}

}  // namespace

// --- the holiday dialog ----------------------------------------------------------------

CAddHolidayDlg::CAddHolidayDlg(quarn::shell::AppContext& context, CHolidayRecord& record, QWidget* parent)
  : QDialog(parent), m_context(context), m_record(record)
{
  setObjectName(QStringLiteral("holidayDialog"));
  setWindowTitle(DialogText(kDialogId, kHolidaysCaption));
  m_description = new QLineEdit(this);
  m_description->setObjectName(QStringLiteral("descriptionEdit"));
  m_description->setMaxLength(kMaxDescription);
  auto makeDate = [this](const char* name) {
    auto* edit = new QDateEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    edit->setDate(QDate::currentDate());
    return edit;
  };
  auto makeTime = [this](const char* name) {
    auto* edit = new QTimeEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    return edit;
  };
  m_startDate = makeDate("startDate");
  m_startTime = makeTime("startTime");
  m_endDate = makeDate("endDate");
  m_endTime = makeTime("endTime");
  // A filled record is being edited and supplies all fields. A new one covers the whole of today,
  // from 00:00:00 to 23:59:59, because the date fields were created with the current date.
  if (m_record.valid) {
    m_description->setText(m_record.description);
    m_startDate->setDate(m_record.start.date());
    m_startTime->setTime(m_record.start.time());
    m_endDate->setDate(m_record.end.date());
    m_endTime->setTime(m_record.end.time());
  } else {
    m_startTime->setTime(QTime(0, 0, 0));
    m_endTime->setTime(QTime(23, 59, 59));
  }

  auto* form = new QFormLayout;
  form->addRow(DialogText(kDialogId, kDescriptionLabel), m_description);
  auto pair = [](QWidget* date, QWidget* time) {
    auto* row = new QHBoxLayout;
    row->addWidget(date, 1);
    row->addWidget(time);
    return row;
  };
  form->addRow(DialogText(kDialogId, kStartLabel), pair(m_startDate, m_startTime));
  form->addRow(DialogText(kDialogId, kEndLabel), pair(m_endDate, m_endTime));
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(DialogText(kDialogId, IDOK), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("okButton"));
  ok->setDefault(true);
  buttons->addButton(DialogText(kDialogId, IDCANCEL), QDialogButtonBox::RejectRole)
      ->setObjectName(QStringLiteral("cancelButton"));
  connect(buttons, &QDialogButtonBox::accepted, this, &CAddHolidayDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CAddHolidayDlg::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  m_description->setMinimumWidth(fontMetrics().averageCharWidth() * 30);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CAddHolidayDlg::accept()
{
  // The times are rebuilt from hours, minutes and seconds, which drops milliseconds the fields do
  // not display; two times that look equal here then compare as equal.
  const QDateTime start(m_startDate->date(),
                        QTime(m_startTime->time().hour(), m_startTime->time().minute(), m_startTime->time().second()));
  const QDateTime end(m_endDate->date(),
                      QTime(m_endTime->time().hour(), m_endTime->time().minute(), m_endTime->time().second()));
  // Equal start and end are accepted; only a start later than the end is refused, and the dialog
  // stays open with the entries kept.
  if (start > end) {
    Ask(m_context, this, kHolidayStartAfterEnd, MessageIcon::Warning, MessageButtons::Ok);
    return;
  }
  // The start identifies a holiday in the collection built by Write, which refuses a duplicate.
  // Catching it here lets the user correct it while the entry is still open.
  if (m_takenStarts.contains(start)) {
    Ask(m_context, this, kHolidayStartTaken, MessageIcon::Warning, MessageButtons::Ok);
    m_startDate->setFocus();
    return;
  }
  // m_record refers to the caller's record. It is changed only after both checks have passed, so a
  // cancelled dialog leaves it untouched.
  m_record.description = m_description->text();
  m_record.start = start;
  m_record.end = end;
  m_record.valid = true;
  QDialog::accept();
}

// --- the holidays dialog ---------------------------------------------------------------

CReaderHolidaysDlg::CReaderHolidaysDlg(quarn::shell::AppContext& context, QWidget* parent)
  : QDialog(parent), m_context(context), m_call(std::make_unique<quarn::shell::CBackgroundCall>(this))
{
  setObjectName(QStringLiteral("readerHolidaysDialog"));
  setWindowTitle(DialogText(kDialogId, kHolidaysCaption));
  LoadImageListBitmap(&m_images, kBitmapHolidays, 16);

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setPixmap(DialogIconPixmap(this, kHolidaysIcon, QStyle::SP_FileDialogInfoView));
  icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

  m_model = new QStandardItemModel(this);
  m_model->setHorizontalHeaderLabels({ResourceString(kHolidayColumnDescription), ResourceString(kHolidayColumnStart),
                                      ResourceString(kHolidayColumnEnd)});
  m_list = new QTreeView(this);
  m_list->setObjectName(QStringLiteral("holidayList"));
  m_list->setRootIsDecorated(false);
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setIconSize(QSize(16, 16));
  m_list->setModel(m_model);
  // Widths are given for 96 dpi and scaled to the screen: at 144 dpi the first column becomes 175
  // * 144 / 96 = 262 pixels.
  const int widths[] = {175, 140, 140};
  for (int c = 0; c < 3; ++c)
    m_list->header()->resizeSection(c, widths[c] * logicalDpiX() / 96);
  FitListColumns(m_list);
  m_list->setMinimumWidth((175 + 140 + 140 + 8) * logicalDpiX() / 96);

  auto makeButton = [this](UINT id, const char* name) {
    auto* button = new QPushButton(DialogText(kDialogId, id), this);
    button->setObjectName(QString::fromLatin1(name));
    return button;
  };
  m_add = makeButton(kAdd, "addButton");
  m_edit = makeButton(kEdit, "editButton");
  m_remove = makeButton(kRemove, "removeButton");
  m_allReaders = new QCheckBox(DialogText(kDialogId, kHolidaysAllReaders), this);
  m_allReaders->setObjectName(QStringLiteral("allReaders"));

  auto* buttons = new QDialogButtonBox(this);
  m_ok = buttons->addButton(DialogText(kDialogId, IDOK), QDialogButtonBox::AcceptRole);
  m_ok->setObjectName(QStringLiteral("okButton"));
  m_ok->setDefault(true);
  m_cancel = buttons->addButton(DialogText(kDialogId, IDCANCEL), QDialogButtonBox::RejectRole);
  m_cancel->setObjectName(QStringLiteral("cancelButton"));
  connect(buttons, &QDialogButtonBox::accepted, this, &CReaderHolidaysDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CReaderHolidaysDlg::reject);

  auto* side = new QVBoxLayout;
  side->addWidget(m_add);
  side->addWidget(m_edit);
  side->addWidget(m_remove);
  side->addStretch();
  auto* body = new QHBoxLayout;
  body->addWidget(icon);
  body->addWidget(m_list, 1);
  body->addLayout(side);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body, 1);
  layout->addWidget(m_allReaders);
  layout->addWidget(buttons);

  connect(m_add, &QPushButton::clicked, this, &CReaderHolidaysDlg::OnAdd);
  connect(m_edit, &QPushButton::clicked, this, &CReaderHolidaysDlg::OnEdit);
  connect(m_remove, &QPushButton::clicked, this, &CReaderHolidaysDlg::OnRemove);
  connect(m_list, &QTreeView::doubleClicked, this, &CReaderHolidaysDlg::OnEdit);
  // This connection has to come after setModel, which gives the view a new selection model.
  connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CReaderHolidaysDlg::UpdateButtons);
  // Ticking the box counts as a change, since it alters what OK will do. It enables OK even when
  // no row was touched, so an unchanged list can be copied to all readers.
  connect(m_allReaders, &QCheckBox::clicked, this, [this] {
    m_modified = true;
    UpdateButtons();
  });

  // The read comes last because it can end inside this call: with no reader, HolidaysRead runs at
  // once and uses the list and the buttons.
  UpdateButtons();
  StartRead(false);
}

CReaderHolidaysDlg::~CReaderHolidaysDlg()
{
  // A running worker ends first; its result is dropped.
  m_call.reset();
}

bool CReaderHolidaysDlg::IsBusy() const
{
  return m_call->IsRunning();
}

void CReaderHolidaysDlg::SetBusy(bool busy)
{
  // The list, the check box and Cancel are simply switched with the busy state. The other four
  // buttons depend on the selection, the row count and m_modified, so afterwards UpdateButtons
  // works out their state instead of enabling them all.
  SetDialogBusy(this, {m_list, m_allReaders, m_cancel}, busy);
  if (busy) {
    for (QWidget* control : std::initializer_list<QWidget*>{m_add, m_edit, m_remove, m_ok})
      control->setEnabled(false);
  } else {
    UpdateButtons();
  }
  emit busyChanged(busy);
}

// Reads the holidays on the worker and ends in HolidaysRead on every path, including a missing
// reader and a worker that does not start. With refresh set, the reader's identity is read again
// as well, as needed after its file system was set up.
void CReaderHolidaysDlg::StartRead(bool refresh)
{
  CComPtr<IProximityReader> reader = m_context.currentReader ? m_context.currentReader->GetReader() : nullptr;
  if (!reader) {
    HolidaysRead(E_POINTER, {});
    return;
  }
  const bool started = m_call->Start([this, reader, refresh]() -> quarn::shell::CBackgroundCall::Done {
    std::optional<CReaderInfo::Identity> identity;
    if (refresh)
      identity = CReaderInfo::ReadIdentity(reader);
    CComPtr<ICollection> holidays;
    // Success without a collection is turned into E_POINTER below, so that it is not mistaken for
    // a reader with no holidays.
    HRESULT hr = reader->get_Holidays(&holidays);
    std::vector<CHolidayRecord> records;
    if (SUCCEEDED(hr) && holidays)
      records = HolidayRecords(holidays);
    else if (SUCCEEDED(hr))
      hr = E_POINTER;
    return [this, reader, identity, hr, records] {
      // The busy state must end before HolidaysRead, which may start another read and set it
      // again; clearing it afterwards would unlock the dialog during that read.
      SetBusy(false);
      // The new identity is stored only if the same reader is still the current one; otherwise it
      // would be attached to another reader's entry.
      if (identity && m_context.currentReader && m_context.currentReader->GetReader() == reader)
        m_context.currentReader->SetReader(reader, *identity);
      HolidaysRead(hr, records);
    };
  });
  if (started)
    SetBusy(true);
  else
    HolidaysRead(E_OUTOFMEMORY, {});
}

void CReaderHolidaysDlg::HolidaysRead(HRESULT hr, const std::vector<CHolidayRecord>& records)
{
  // Messages are owned by the parent window, because this can run from the constructor, before the
  // dialog itself is on screen.
  QWidget* owner = parentWidget();
  if (SUCCEEDED(hr)) {
    Fill(records);
    m_ready = true;
    if (m_model->rowCount() > 0)
      SelectRow(0);
    UpdateButtons();
    return;
  }
  // E_GENERALERROR4 is the one failure the user can repair from here; any other is reported and
  // ends the dialog.
  if (hr != E_GENERALERROR4) {
    Ask(m_context, owner, kHolidayCannotRetrieve, MessageIcon::Warning, MessageButtons::Ok);
    NotReady();
    return;
  }
  // The reader's holiday storage is not set up: a new file system sets it up.
  if (Ask(m_context, owner, kHolidayNotInitialized, MessageIcon::Warning, MessageButtons::YesNoCancel) !=
      MessageAnswer::Yes) {
    NotReady();
    return;
  }
  DialogRequest request;
  request.id = DialogId::FileSystem;
  request.flags[0] = 255;
  // Only a result of 1 from the file system dialog leads to another read. If that read meets the
  // same error the question is asked again, so the cycle lasts until it succeeds or the user
  // declines.
  if (!m_context.launcher || m_context.launcher->Run(owner, request) != 1) {
    NotReady();
    return;
  }
  StartRead(true);
}

// done() is used instead of reject(), which would first check the busy state and might ask about
// unsaved changes.
void CReaderHolidaysDlg::NotReady()
{
  m_ready = false;
  done(QDialog::Rejected);
}

void CReaderHolidaysDlg::Fill(const std::vector<CHolidayRecord>& records)
{
  // Rows are appended without clearing the model. That is enough because a repeated read follows
  // only a failed one, which added no rows.
  for (const CHolidayRecord& record : records) {
    m_model->appendRow({new QStandardItem, new QStandardItem, new QStandardItem});
    SetRow(m_model->rowCount() - 1, record);
  }
}

int CReaderHolidaysDlg::Count() const
{
  return m_model->rowCount();
}

// Dates are taken from the stored values, not from the cell text, which is formatted for display.
// A row out of range gives a default record.
CHolidayRecord CReaderHolidaysDlg::Record(int row) const
{
  CHolidayRecord record;
  if (row < 0 || row >= m_model->rowCount())
    return record;
  record.description = m_model->item(row, 0)->text();
  record.start = m_model->item(row, 1)->data(Qt::UserRole).toDateTime();
  record.end = m_model->item(row, 2)->data(Qt::UserRole).toDateTime();
  record.valid = m_model->item(row, 0)->data(Qt::UserRole).toBool();
  return record;
}

// The row's three items must already exist. The image compares the holiday with the present
// moment: for 24 December 00:00:00 to 26 December 23:59:59 it is Current on the 25th, Past on the
// 27th and Ahead on the 23rd. An invalid end also leaves it Ahead. The image is worked out when
// the row is set and does not follow the clock afterwards.
void CReaderHolidaysDlg::SetRow(int row, const CHolidayRecord& record)
{
  const QDateTime now = QDateTime::currentDateTime();
  Image image = Ahead;
  if (record.end.isValid() && now > record.end)
    image = Past;
  else if (record.start.isValid() && record.end.isValid() && now >= record.start && now <= record.end)
    image = Current;
  QStandardItem* first = m_model->item(row, 0);
  first->setText(record.description);
  first->setData(record.valid, Qt::UserRole);
  first->setData(static_cast<int>(image), kImageRole);
  first->setIcon(m_images.value(image));
  m_model->item(row, 1)->setText(LocalDateTimeText(record.start));
  m_model->item(row, 1)->setData(record.start, Qt::UserRole);
  m_model->item(row, 2)->setText(LocalDateTimeText(record.end));
  m_model->item(row, 2)->setData(record.end, Qt::UserRole);
}

// Sets the current index and the selection together, because OnEdit takes its row from the first
// while UpdateButtons looks at the second.
void CReaderHolidaysDlg::SelectRow(int row)
{
  const QModelIndex index = m_model->index(row, 0);
  m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  m_list->scrollTo(index);
}

void CReaderHolidaysDlg::SortByStart()
{
  // The rows are rewritten in place, so the view's current index would stay on a row number while
  // the holidays move. Each record therefore carries a flag telling whether it was the current
  // one, and that holiday is selected again at the end.
  const QModelIndex current = m_list->currentIndex();
  std::vector<std::pair<CHolidayRecord, bool>> rows;
  for (int row = 0; row < m_model->rowCount(); ++row)
    rows.emplace_back(Record(row), current.isValid() && current.row() == row);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return StartDays(a.first.start, b.first.start) < 0; });
  int selected = -1;
  for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
    SetRow(row, rows[static_cast<size_t>(row)].first);
    if (rows[static_cast<size_t>(row)].second)
      selected = row;
  }
  if (selected >= 0)
    SelectRow(selected);
}

void CReaderHolidaysDlg::UpdateButtons()
{
  const bool selected = !m_list->selectionModel()->selectedRows().isEmpty();
  m_add->setEnabled(m_model->rowCount() < kMaxHolidays);
  m_edit->setEnabled(selected);
  m_remove->setEnabled(selected);
  m_ok->setEnabled(m_modified);
}

void CReaderHolidaysDlg::AddRecord(const CHolidayRecord& record)
{
  m_model->appendRow({new QStandardItem, new QStandardItem, new QStandardItem});
  const int row = m_model->rowCount() - 1;
  SetRow(row, record);
  // The new row has to be selected before SortByStart, which keeps the selection on whichever
  // holiday is current; that way the added one stays selected wherever it lands.
  SelectRow(row);
  SortByStart();
  m_modified = true;
  UpdateButtons();
}

void CReaderHolidaysDlg::OnAdd()
{
  if (m_model->rowCount() >= kMaxHolidays)
    return;
  CHolidayRecord record;
  CAddHolidayDlg dialog(m_context, record, this);
  // No row has the number -1, so the starts of all existing holidays are taken.
  dialog.SetTakenStarts(StartsBut(-1));
  if (dialog.exec() == QDialog::Accepted)
    AddRecord(record);
}

QList<QDateTime> CReaderHolidaysDlg::StartsBut(int row) const
{
  QList<QDateTime> starts;
  for (int other = 0; other < m_model->rowCount(); ++other)
    if (other != row)
      starts << Record(other).start;
  return starts;
}

void CReaderHolidaysDlg::OnEdit()
{
  // A current index can remain after the selection has been cleared, so both are needed before a
  // row is edited.
  const QModelIndex current = m_list->currentIndex();
  if (!current.isValid() || m_list->selectionModel()->selectedRows().isEmpty())
    return;
  CHolidayRecord record = Record(current.row());
  CAddHolidayDlg dialog(m_context, record, this);
  // The edited row's own start is left out; otherwise confirming a holiday with its start
  // unchanged would be refused as a duplicate.
  dialog.SetTakenStarts(StartsBut(current.row()));
  if (dialog.exec() != QDialog::Accepted)
    return;
  SetRow(current.row(), record);
  SelectRow(current.row());
  SortByStart();
  m_modified = true;
  UpdateButtons();
}

void CReaderHolidaysDlg::OnRemove()
{
  if (Ask(m_context, this, kHolidayRemoveQuestion, MessageIcon::Question, MessageButtons::YesNoCancel) !=
      MessageAnswer::Yes)
    return;
  QModelIndexList rows = m_list->selectionModel()->selectedRows();
  // Rows are removed from the bottom up because the saved indexes keep their old numbers. For rows
  // 1 and 3, removing 1 first would move the old row 4 into place 3, and the wrong holiday would
  // go.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() > b.row(); });
  for (const QModelIndex& index : rows)
    m_model->removeRow(index.row());
  if (m_list->selectionModel()->selectedRows().isEmpty() && m_model->rowCount() > 0)
    SelectRow(0);
  m_modified = true;
  UpdateButtons();
}

void CReaderHolidaysDlg::Write()
{
  // Every row goes into the collection, or nothing is written: the readers' lists are
  // replaced as a whole, so a row left out would be deleted from them.
  CComPtr<ICollection> holidays;
  bool prepared = SUCCEEDED(CoCreateInstance(CLSID_Collection, nullptr, CLSCTX_ALL, IID_ICollection,
                                             reinterpret_cast<void**>(&holidays))) &&
                  holidays;
  for (int row = 0; prepared && row < m_model->rowCount(); ++row) {
    const CHolidayRecord record = Record(row);
    CComPtr<IHoliday> holiday;
    if (FAILED(
            CoCreateInstance(CLSID_Holiday, nullptr, CLSCTX_ALL, IID_IHoliday, reinterpret_cast<void**>(&holiday))) ||
        !holiday) {
      prepared = false;
      break;
    }
    if (record.valid) {
      const std::u16string description = record.description.toStdU16String();
      holiday->_Initialize(CComBSTR(description.c_str()), DateTimeToDate(record.start), DateTimeToDate(record.end));
    }
    // The key is the start as a DATE, which is a double, hence VT_R8.
    CComVariant key;
    key.vt = VT_R8;
    key.dblVal = DateTimeToDate(record.start);
    // The collection refuses a second holiday with the same start.
    prepared = holidays->Insert(key, CComVariant(static_cast<IDispatch*>(holiday.p))) == S_OK;
    // The row that could not be inserted is selected, so the user sees which holiday the message
    // below concerns.
    if (!prepared)
      SelectRow(row);
  }
  // The collection lives on this thread: the worker reads it through a proxy.
  CComPtr<ICollection> shared;
  if (prepared)
    prepared = SUCCEEDED(quarn::com::MakeAgile(holidays, IID_ICollection, reinterpret_cast<void**>(&shared))) && shared;
  if (!prepared) {
    Ask(m_context, this, kHolidayNotPrepared, MessageIcon::Warning, MessageButtons::Ok);
    return;
  }

  // Every reader (collected on the worker: that may scan the networks) or the current one.
  const bool all = m_allReaders->isChecked();
  // The check box and the current reader are read here and captured, so the worker does not touch
  // widgets or the shell's state. Without a current reader the null pointer is passed along and
  // comes back as one failed write.
  const CComPtr<IApplication> api = all ? m_context.api : nullptr;
  const CComPtr<IProximityReader> current = !all && m_context.currentReader ? m_context.currentReader->GetReader()
                                                                            : nullptr;
  const bool started = m_call->Start([this, api, current, shared, all]() -> quarn::shell::CBackgroundCall::Done {
    std::vector<CComPtr<IProximityReader>> readers;
    if (all)
      ForEachApiReader(api, [&](IProximityReader* reader) { readers.emplace_back(reader); });
    else
      readers.emplace_back(current);
    QStringList failed;
    // A failure does not stop the loop: the remaining readers still get the list, and the failed
    // ones are collected by name for the message.
    for (const CComPtr<IProximityReader>& reader : readers)
      if (FAILED(ReplaceHolidays(reader, shared)))
        failed << ReaderName(reader);
    return [this, failed, all] {
      SetBusy(false);
      Written(failed, all);
    };
  });
  // When the worker cannot start, Written receives a list with one null name, which is not empty
  // and so counts as a failure.
  if (started)
    SetBusy(true);
  else
    Written({QString()}, all);
}

void CReaderHolidaysDlg::Written(const QStringList& failed, bool all)
{
  // The base class accept() is called because this dialog's own would find m_modified still set
  // and start the write again.
  if (failed.isEmpty()) {
    QDialog::accept();
    return;
  }
  // After a failure the dialog stays open with its rows and m_modified unchanged, so OK can be
  // pressed again to repeat the write.
  if (all)
    Ask(m_context, this, kHolidayErrorSavingSome, MessageIcon::Warning, MessageButtons::Ok,
        failed.join(QStringLiteral(", ")));
  else
    Ask(m_context, this, kHolidayErrorSaving, MessageIcon::Warning, MessageButtons::Ok, failed.front());
}

void CReaderHolidaysDlg::accept()
{
  if (IsBusy())
    return;
  // Nothing was changed, so the dialog closes as accepted without touching a reader.
  if (!m_modified) {
    QDialog::accept();
    return;
  }
  Write();
}

// Closing is refused during a read or write. Unsaved changes lead to a question only when the
// options are available and ShowWarnings is on; otherwise they are dropped without asking.
void CReaderHolidaysDlg::reject()
{
  if (IsBusy())
    return;  // the read or the write is not left behind
  // Only a Yes drops the changes; a question that was not answered keeps them.
  if (m_modified && m_context.options && m_context.options->ShowWarnings &&
      Ask(m_context, this, kHolidayNotSaved, MessageIcon::Question, MessageButtons::YesNo) != MessageAnswer::Yes)
    return;
  QDialog::reject();
}
