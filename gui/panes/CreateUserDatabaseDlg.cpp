/*
 * Runs a dialog in which the operator builds a list of card users, loads and saves it as XML and
 * hands it to the transfer wizard. Each user exists twice, as a record in m_records and as a row
 * of m_list at the same index, and adding and removing must keep the two in step. New data from
 * the fields and from a file both pass through AddOrUpdateRow, which pads the codes so that
 * FindRow can compare them. CreateDocument turns the records back into XML for saving and for the
 * upload. m_modified marks changes not yet saved, and reject asks about them before closing.
 * Upload also waits for a background count of readers and for a running reread to end.
 */
#include "CreateUserDatabaseDlg.h"

#include "PaneTextIds.h"

#include "gui/controls/ListColumns.h"
#include "gui/controls/CardTypeBase.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/BstrText.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/DialogLauncher.h"
#include "gui/shell/base/FileDialogService.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ReaderReread.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/UserInfo.h"
#include "gui/wizards/CardTypeBaseDlg.h"
#include "gui/shell/base/DialogText.h"

#include "api/link/CardFields.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSizeGrip>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>
#include <optional>

using quarn::shell::FromBstr;
using quarn::shell::MessageAnswer;
using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;
using quarn::shell::ResourceString;

namespace quarn::panes {

using namespace quarn::panes::text;

namespace {

// Texts.
constexpr UINT kTextCaption = 0;
constexpr UINT kUserBitmap = 224;
constexpr UINT kDatabaseIcon = 320;  // language module icon
// Column headings.
// Controls with texts of the dialog.
constexpr UINT kCardTypeLabel = 1405;
constexpr UINT kFacilityLabel = 1406;
constexpr UINT kNumberLabel = 1407;
constexpr UINT kUserNameLabel = 1408;
constexpr UINT kLevelLabel = 2806;
constexpr UINT kRemoveButton = 3041;
constexpr UINT kLoadButton = 3039;
constexpr UINT kSaveButton = 3040;
constexpr UINT kUploadButton = 3045;
constexpr UINT kCloseButton = 2;
constexpr UINT kPropertiesGroup = 3042;
constexpr UINT kDatabaseGroup = 3043;

// Longest text kept per field. LoadFile refuses a longer card number or facility code, but cuts a
// longer name.
constexpr int kFieldChars = 24;
constexpr int kInstallerLevel = 2;
// The transfer-settings wizard: a document as source, users only, from its third page.
constexpr std::intptr_t kTransferFromObject = 0x80;
constexpr std::intptr_t kTransferUsers = 0x01;
constexpr std::intptr_t kTransferStartPage = 2;

// The order is that of the header labels and of the width array in the constructor; a new column
// must go into all three, before nuCount.
enum NewUserColumn { nuNumber, nuFacility, nuName, nuCardType, nuLevel, nuCount };

// The levels offered, in order; the keypad and installer programmers only at installer level.
std::vector<int> OfferedLevels(bool installer)
{
  // Without installer level the list is 0, 1, 2, 5, 7, 8, 9, 10, 12; with it, 6 and 11 come
  // between 10 and 12. LoadFile checks against the same list, so a file cannot bring in a level
  // that the operator could not choose.
  std::vector<int> levels{0, 1, 2, 5, 7, 8, 9, 10};
  if (installer) {
    levels.push_back(6);
    levels.push_back(11);
  }
  levels.push_back(12);
  return levels;
}

// Brings a code into the form in which records keep it: cut to 24 characters, then padded for the
// card type. A facility code of a type that has none becomes empty, whatever was typed. Records
// and search keys both go through here, which lets FindRow compare them with plain equality.
std::u16string Padded(int cardType, const QString& text, bool facility)
{
  if (facility && !HasFacilityCode(cardType))
    return {};
  std::u16string value = text.left(kFieldChars).toStdU16String();
  PadCardField(cardType, value, facility);
  return value;
}

// The text of the element's child of that name; empty when it is missing.
QString ChildText(IXMLDOMNode* parent, const char16_t* name)
{
  CComPtr<IXMLDOMNode> child;
  CComBSTR text;
  // selectSingleNode answers S_FALSE when nothing matches, which FAILED would let through, so the
  // test is for S_OK.
  if (parent->selectSingleNode(CComBSTR(name), &child) != S_OK || !child || FAILED(child->get_text(&text)))
    return {};
  return FromBstr(text);
}

// "User" with its children in the interchange order (numbers as decimal text).
CComPtr<IXMLDOMElement> CreateUserElement(IXMLDOMDocument* document, const CUserInfo& record)
{
  // The element belongs to the document but is not attached yet; CreateDocument appends it under
  // the database element.
  CComPtr<IXMLDOMElement> user;
  if (FAILED(document->createElement(CComBSTR(u"User"), &user)) || !user)
    return nullptr;
  const std::pair<const char16_t*, std::u16string> fields[] = {
      {u"CardType", QString::number(record.cardType).toStdU16String()},
      {u"CardNumber", record.cardNumber},
      {u"FacilityCode", record.facilityCode},
      {u"Name", record.name},
      {u"Level", QString::number(record.level).toStdU16String()},
      {u"UserGroup", QString::number(record.userGroup).toStdU16String()},
  };
  for (const auto& [name, value] : fields) {
    // Both pointers are made anew on each pass, because their addresses are handed out and they
    // must be empty then.
    CComPtr<IXMLDOMElement> element;
    CComPtr<IXMLDOMNode> added;
    // One field that fails drops the whole user, and CreateDocument gives up in turn, so no user
    // is written with fields missing.
    if (FAILED(document->createElement(CComBSTR(name), &element)) || !element ||
        FAILED(element->put_text(CComBSTR(value.c_str()))) || FAILED(user->appendChild(element, &added)))
      return nullptr;
  }
  return user;
}

struct LoadedUser {
  int cardType = 0;
  int level = 0;
  QString name, facility, number;
};

// Tells a missing number from 0, which is a valid level: " 12 " gives 12, while an empty text,
// "12a" or a value too large for int gives nullopt.
std::optional<int> Number(const QString& text)
{
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

// Every row's image: the card holder of bitmap 224.
QIcon UserImage()
{
  QList<QPixmap> images;
  LoadImageListBitmap(&images, kUserBitmap, 16);
  // Without the bitmap the rows get an empty icon and are otherwise complete.
  return images.isEmpty() ? QIcon() : QIcon(images.front());
}

}  // namespace

CCreateUserDatabaseDlg::CCreateUserDatabaseDlg(quarn::shell::AppContext& context, QWidget* parent)
  : QDialog(parent), m_context(context)
{
  setObjectName(QStringLiteral("userDatabaseDialog"));
  setWindowTitle(DialogText(kDialogId, kTextCaption));
  setSizeGripEnabled(true);
  const auto label = [this](UINT id, QWidget* buddy) {
    auto* text = new QLabel(DialogText(kDialogId, id), this);
    text->setBuddy(buddy);
    return text;
  };
  const auto button = [this](UINT id, const char* name) {
    auto* pushButton = new QPushButton(DialogText(kDialogId, id), this);
    pushButton->setObjectName(QString::fromLatin1(name));
    // In a QDialog, push buttons are auto-default and Enter would press one of them; here Enter is
    // kept for adding a user (keyPressEvent).
    pushButton->setAutoDefault(false);
    return pushButton;
  };

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setPixmap(DialogIconPixmap(this, kDatabaseIcon, QStyle::SP_FileDialogDetailedView));
  icon->setAlignment(Qt::AlignTop);

  m_cardType = new QComboBox(this);
  m_cardType->setObjectName(QStringLiteral("cardType"));
  m_facility = new QLineEdit(this);
  m_facility->setObjectName(QStringLiteral("facilityCode"));
  m_number = new QLineEdit(this);
  m_number->setObjectName(QStringLiteral("cardNumber"));
  m_name = new QLineEdit(this);
  m_name->setObjectName(QStringLiteral("userName"));
  m_name->setMaxLength(kFieldChars);
  m_level = new QComboBox(this);
  m_level->setObjectName(QStringLiteral("level"));
  // Id 0 is the caption's, so the text is replaced at once. Later it changes between kAdd and
  // kEdit as OnFieldChanged finds the typed user in the list or not.
  m_add = button(0, "addButton");
  m_add->setText(ResourceString(kAdd));

  auto* properties = new QGroupBox(DialogText(kDialogId, kPropertiesGroup), this);
  auto* fields = new QGridLayout(properties);
  fields->addWidget(label(kCardTypeLabel, m_cardType), 0, 0);
  fields->addWidget(m_cardType, 0, 1);
  fields->addWidget(label(kFacilityLabel, m_facility), 1, 0);
  fields->addWidget(m_facility, 1, 1);
  fields->addWidget(label(kNumberLabel, m_number), 2, 0);
  fields->addWidget(m_number, 2, 1);
  fields->addWidget(label(kUserNameLabel, m_name), 3, 0);
  fields->addWidget(m_name, 3, 1);
  fields->addWidget(label(kLevelLabel, m_level), 4, 0);
  fields->addWidget(m_level, 4, 1);
  fields->addWidget(m_add, 4, 2);
  fields->setColumnStretch(1, 1);

  m_list = new QTreeWidget(this);
  m_list->setObjectName(QStringLiteral("users"));
  m_list->setRootIsDecorated(false);
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setUniformRowHeights(true);
  m_list->setColumnCount(nuCount);
  m_list->setHeaderLabels({ResourceString(kColumnCardNumber), ResourceString(kColumnFacilityCode),
                           ResourceString(kColumnName), ResourceString(kColumnCardType), ResourceString(kColumnLevel)});
  // Moving a section changes only the order on screen; the column numbers of NewUserColumn stay
  // valid.
  m_list->header()->setSectionsMovable(true);
  m_list->header()->setStretchLastSection(false);
  const bool facilities = m_context.options && m_context.options->ShowFacilityCodes;
  // The widths grow with a larger font; the card-type and level columns fit their texts.
  const int scale = std::max(6, fontMetrics().averageCharWidth());
  int widths[nuCount] = {110, facilities ? 80 : 0, 120, 80, 70};
  for (int& width : widths)
    width = width * scale / 6;
  const QFontMetrics metrics = m_list->fontMetrics();
  for (int type : CCardTypeBase::OfferedTypes())
    widths[nuCardType] = std::max(
        widths[nuCardType],
        metrics.horizontalAdvance(ResourceString(kCardTypeBase + static_cast<UINT>(type)).left(kFieldChars)) +
            2 * scale);
  // Measures the installer's levels too, so the column width does not depend on the account.
  for (int level : OfferedLevels(true))
    widths[nuLevel] = std::max(
        widths[nuLevel],
        metrics.horizontalAdvance(ResourceString(kUserLevelBase + static_cast<UINT>(level)).left(kFieldChars)) +
            2 * scale);
  int listWidth = 0;
  for (int column = 0; column < nuCount; ++column) {
    m_list->setColumnWidth(column, widths[column]);
    listWidth += widths[column];
  }
  // The hidden column keeps its place and its texts, so the column numbers hold with and without
  // facility codes.
  m_list->setColumnHidden(nuFacility, !facilities);
  FitListColumns(m_list);
  auto* database = new QGroupBox(DialogText(kDialogId, kDatabaseGroup), this);
  auto* listLayout = new QVBoxLayout(database);
  listLayout->addWidget(m_list);

  m_remove = button(kRemoveButton, "removeButton");
  m_load = button(kLoadButton, "loadButton");
  m_save = button(kSaveButton, "saveButton");
  m_upload = button(kUploadButton, "uploadButton");
  m_close = button(kCloseButton, "closeButton");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_remove);
  buttons->addStretch();
  buttons->addWidget(m_load);
  buttons->addWidget(m_save);
  buttons->addWidget(m_upload);
  buttons->addSpacing(12);
  buttons->addWidget(m_close);

  auto* content = new QVBoxLayout;
  content->addWidget(properties);
  content->addWidget(database, 1);
  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  top->addLayout(content, 1);
  auto* page = new QVBoxLayout(this);
  page->addLayout(top, 1);
  page->addLayout(buttons);

  // The level is stored as item data because index and level differ: index 3 is level 5. Code that
  // reads or selects a level must go through the data.
  for (int level : OfferedLevels(m_context.AccountLevel() == kInstallerLevel))
    m_level->addItem(ResourceString(kUserLevelBase + static_cast<UINT>(level)), level);
  m_level->setCurrentIndex(0);
  m_cardTypes = new CCardTypeBase(m_cardType, m_facility, m_number, this);
  m_cardTypes->Init([](int type) { return ResourceString(kCardTypeBase + static_cast<UINT>(type)); });

  // Connected only after the combo boxes are filled, so that filling them does not run the
  // handlers; OnFieldChanged is called once by hand below to set the first state.
  connect(m_cardType, &QComboBox::currentIndexChanged, this, &CCreateUserDatabaseDlg::OnFieldChanged);
  connect(m_facility, &QLineEdit::textChanged, this, &CCreateUserDatabaseDlg::OnFieldChanged);
  connect(m_number, &QLineEdit::textChanged, this, &CCreateUserDatabaseDlg::OnFieldChanged);
  connect(m_add, &QPushButton::clicked, this, &CCreateUserDatabaseDlg::OnAdd);
  connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CCreateUserDatabaseDlg::OnSelectionChanged);
  connect(m_remove, &QPushButton::clicked, this, &CCreateUserDatabaseDlg::OnRemove);
  connect(m_load, &QPushButton::clicked, this, &CCreateUserDatabaseDlg::OnLoad);
  connect(m_save, &QPushButton::clicked, this, &CCreateUserDatabaseDlg::OnSave);
  connect(m_upload, &QPushButton::clicked, this, &CCreateUserDatabaseDlg::OnUpload);
  connect(m_close, &QPushButton::clicked, this, &CCreateUserDatabaseDlg::reject);

  m_remove->setEnabled(false);
  m_save->setEnabled(false);
  m_upload->setEnabled(false);
  OnFieldChanged();
  m_countCall = std::make_unique<quarn::shell::CBackgroundCall>(this);
  CComPtr<::IApplication> api = m_context.api;
  // The readers are counted in a background call, so the dialog opens without waiting. The
  // counting part uses its own copy of the api pointer and touches no member; storing the count
  // and updating the buttons is left to the function it returns.
  m_countCall->Start([this, api]() -> quarn::shell::CBackgroundCall::Done {
    const LONG count = CountReaders(api, CR_APPLICATION | CR_USERDATABASE);
    return [this, count] {
      m_uploadReaders = count;
      UpdateButtons();
    };
  });
  // Wide enough for all columns plus margins: at scale 6 that is the list width plus 144, and at
  // least 420 high. The resulting size is also the minimum, so the dialog can only grow.
  resize(sizeHint().expandedTo(QSize(listWidth + 96 + 8 * scale, scale * 70)));
  setMinimumSize(size());
}

CCreateUserDatabaseDlg::~CCreateUserDatabaseDlg()
{
  m_countCall.reset();  // a running count ends while the dialog stands
}

// A user is identified by card type, facility code and card number; name and level do not count.
// Returns the index valid for both m_records and m_list, or -1. It relies on AddOrUpdateRow having
// stored the codes padded.
int CCreateUserDatabaseDlg::FindRow(int cardType, const QString& facility, const QString& number) const
{
  const std::u16string paddedFacility = Padded(cardType, facility, true);
  const std::u16string paddedNumber = Padded(cardType, number, false);
  for (size_t row = 0; row < m_records.size(); ++row) {
    const CUserInfo& record = *m_records[row];
    if (record.cardType == cardType && record.facilityCode == paddedFacility && record.cardNumber == paddedNumber)
      return static_cast<int>(row);
  }
  return -1;
}

// With update set, a user already in the list is overwritten in place and keeps its row; otherwise
// a row is appended even for a duplicate. Both OnAdd and LoadFile pass true, so neither doubles a
// user. The entry is not checked here: callers do that first.
int CCreateUserDatabaseDlg::AddOrUpdateRow(int cardType, int level, const QString& name, const QString& facility,
                                           const QString& number, bool update)
{
  int row = update ? FindRow(cardType, facility, number) : -1;
  if (row < 0) {
    // Record and tree item are both appended at the end, which gives them the same index. Sorting
    // the list widget would break that link.
    m_records.push_back(std::make_unique<CUserInfo>());
    m_records.back()->userGroup = 0;
    auto* item = new QTreeWidgetItem(m_list);
    item->setIcon(nuNumber, UserImage());
    row = RowCount() - 1;
  } else {
    m_add->setText(ResourceString(kAdd));
  }
  CUserInfo& record = *m_records[static_cast<size_t>(row)];
  record.cardType = static_cast<ECardType>(cardType);
  record.level = static_cast<EUserLevel>(level);
  record.name = name.left(kFieldChars).toStdU16String();
  record.facilityCode = Padded(cardType, facility, true);
  record.cardNumber = Padded(cardType, number, false);
  // Reads the texts back from the record, so it has to follow the assignments above.
  SetRowTexts(row);
  // Set for every caller; LoadFile puts the former value back afterwards.
  m_modified = true;
  return row;
}

// Shows the record as stored, so the row displays the padded codes and not the text as typed.
void CCreateUserDatabaseDlg::SetRowTexts(int row)
{
  const CUserInfo& record = Record(row);
  QTreeWidgetItem* item = m_list->topLevelItem(row);
  item->setText(nuNumber, QString::fromStdU16String(record.cardNumber));
  item->setText(nuFacility, QString::fromStdU16String(record.facilityCode));
  item->setText(nuName, QString::fromStdU16String(record.name));
  item->setText(nuCardType, QString::fromStdU16String(record.GetCardTypeText()).left(kFieldChars));
  item->setText(nuLevel, QString::fromStdU16String(record.GetLevelText()).left(kFieldChars));
}

// Called after the rows, the reader count or the reread state change. The count arrives from the
// background, so Upload may stay disabled for a while although the list has users.
void CCreateUserDatabaseDlg::UpdateButtons()
{
  m_save->setEnabled(RowCount() > 0);
  m_upload->setEnabled(RowCount() > 0 && m_uploadReaders > 0 && !IsRereading());
}

bool CCreateUserDatabaseDlg::IsRereading() const
{
  // m_reread is first made by OnUpload, so before any upload the answer is false.
  return m_reread && m_reread->IsRunning();
}

// Runs on each change of the type, facility or number field, and is also called directly after
// rows were loaded or removed, since the same field texts may then match a row or no longer match
// one.
void CCreateUserDatabaseDlg::OnFieldChanged()
{
  m_add->setEnabled(!m_number->text().isEmpty());
  const int type = m_cardTypes ? m_cardTypes->SelectedType() : -1;
  m_facility->setEnabled(HasFacilityCode(type));
  // Uses the same search as AddOrUpdateRow, so the button tells beforehand whether a row will be
  // added or changed.
  m_add->setText(ResourceString(FindRow(type, m_facility->text(), m_number->text()) >= 0 ? kEdit : kAdd));
}

void CCreateUserDatabaseDlg::OnAdd()
{
  // The Enter key calls this method directly, past the button, so the disabled state must be
  // checked here.
  if (!m_add->isEnabled())
    return;
  const int type = m_cardTypes->SelectedType();
  const int level = m_level->currentData().toInt();
  const QString facility = m_facility->text().trimmed().left(kFieldChars);
  const QString number = m_number->text().trimmed().left(kFieldChars);
  const QString name = m_name->text().left(kFieldChars);
  // Checked before anything is stored. On a fault the list and the typed texts stay as they are,
  // and the focus goes to the field at fault.
  if (const CCardTypeBase::EntryFault fault = CCardTypeBase::CheckEntry(type, facility, number)) {
    QApplication::beep();
    if (m_context.messageBox)
      m_context.messageBox->Show(this, CCardTypeBaseDlg::CardEntryMessageId(fault),
                                 CCardTypeBaseDlg::CardEntryMessage(fault), MessageIcon::Warning, MessageButtons::Ok);
    (fault.field == CCardTypeBase::EntryFault::FacilityCode ? m_facility : m_number)->setFocus();
    return;
  }
  AddOrUpdateRow(type, level, name, facility, number, true);
  // Reached only with an accepted entry, so a refused facility code is not remembered.
  m_cardTypes->SaveLastFacility();
  // Type, facility code and level stay for the next user of a series; only number and name are
  // emptied. Clearing the number also runs OnFieldChanged, which disables the Add button until a
  // new number is typed.
  m_number->clear();
  m_name->clear();
  m_number->setFocus();
  m_remove->setEnabled(RowCount() > 0);
  UpdateButtons();
}

void CCreateUserDatabaseDlg::OnSelectionChanged()
{
  // While OnRemove works, the list is for a moment one row shorter than m_records, and a row index
  // would lead to the wrong record.
  if (m_removing)
    return;
  const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
  m_remove->setEnabled(!selected.isEmpty());
  // With several rows selected, or none, the fields keep what they hold.
  if (selected.size() != 1)
    return;
  const CUserInfo& record = Record(m_list->indexOfTopLevelItem(selected.front()));
  const int typeIndex = m_cardType->findData(static_cast<int>(record.cardType));
  // A type that the box does not offer leaves the choice as it is; setting index -1 would empty
  // it.
  if (typeIndex >= 0)
    m_cardType->setCurrentIndex(typeIndex);
  const int levelIndex = m_level->findData(static_cast<int>(record.level));
  if (levelIndex >= 0)
    m_level->setCurrentIndex(levelIndex);
  m_facility->setText(QString::fromStdU16String(record.facilityCode));
  m_number->setText(QString::fromStdU16String(record.cardNumber));
  m_name->setText(QString::fromStdU16String(record.name));
  // The setters above emit no signal when the value stays the same, so the button state is brought
  // up to date explicitly.
  OnFieldChanged();
}

void CCreateUserDatabaseDlg::OnRemove()
{
  std::vector<int> rows;
  for (QTreeWidgetItem* item : m_list->selectedItems())
    rows.push_back(m_list->indexOfTopLevelItem(item));
  // selectedItems promises no row order, and the loop below needs the indexes ascending. It
  // removes from the end: with rows 1 and 3, taking 3 first leaves 1 valid, while taking 1 first
  // would turn the old 3 into 2.
  std::sort(rows.begin(), rows.end());
  m_removing = true;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    // takeTopLevelItem gives the item to the caller, who must delete it; the record of the same
    // index goes right after it.
    delete m_list->takeTopLevelItem(*it);
    m_records.erase(m_records.begin() + *it);
  }
  m_removing = false;
  m_remove->setEnabled(false);
  UpdateButtons();
  m_modified = true;
  // The fields may still hold a removed user, for whom the button must now offer Add again.
  OnFieldChanged();
}

// Returns an empty path when the operator cancels and also when there is no file dialog; callers
// then do nothing.
QString CCreateUserDatabaseDlg::ChooseFile(bool save)
{
  if (!m_context.fileDialog)
    return {};
  quarn::shell::FileDialogRequest request;
  request.kind = save ? quarn::shell::FileDialogRequest::Kind::Save : quarn::shell::FileDialogRequest::Kind::Open;
  // The text's first pair names the user lists.
  const QStringList filters = quarn::shell::FilterListFromText(ResourceString(kExportFilesFilter));
  if (!filters.isEmpty())
    request.filters = QStringList{filters.front()};
  request.defaultSuffix = QStringLiteral("xml");
  const auto chosen = m_context.fileDialog->Run(this, request);
  return chosen ? chosen->path : QString();
}

void CCreateUserDatabaseDlg::OnLoad()
{
  const QString path = ChooseFile(false);
  if (!path.isEmpty())
    LoadFile(path);
}

// Merges the file into the list: a user with the same type, facility code and number is
// overwritten, others are appended, and rows not in the file remain. The file is taken whole or
// not at all, and each refusal shows a message and returns false.
bool CCreateUserDatabaseDlg::LoadFile(const QString& path)
{
  // The path is the first argument of each message, followed by those of the particular text. It
  // returns false so that a caller can report and leave in one statement.
  const auto refuse = [&](UINT textId, auto... args) {
    if (m_context.messageBox)
      ShowResourceMessage(*m_context.messageBox, this, textId, MessageIcon::Warning, MessageButtons::Ok,
                          path.toStdU16String(), args...);
    return false;
  };
  CComPtr<IXMLDOMDocument> document;
  // Nothing was parsed yet, so the reason passed to the message is empty.
  if (FAILED(quarn::xml::CreateDocument(&document)) || !document)
    return refuse(kCannotLoadUserList, std::u16string());
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // A file that does not parse can come back with S_FALSE, which is no failure code, so the loaded
  // flag is tested as well.
  if (FAILED(document->load(CComVariant(path.toStdU16String().c_str()), &loaded)) || loaded != VARIANT_TRUE) {
    CComBSTR reason;
    document->get_parseErrorReason(&reason);
    return refuse(kCannotLoadUserList, FromBstr(reason).toStdU16String());
  }

  // The program's own root with its file version, or the older "qr9" root with lower-case names.
  CComPtr<IXMLDOMElement> root;
  CComBSTR rootName;
  if (FAILED(document->get_documentElement(&root)) || !root || FAILED(root->get_nodeName(&rootName)))
    return refuse(kNotAUserList);
  // Chooses the element names for the rest of the method; the version check applies to the newer
  // form only.
  const bool old = FromBstr(rootName) == QLatin1String("qr9");
  if (!old) {
    CComVariant version;
    if (FromBstr(rootName) != QLatin1String("Quarn") ||
        root->getAttribute(CComBSTR(u"FileVersion"), &version) != S_OK || version.vt != VT_BSTR ||
        FromBstr(CComBSTR(version.bstrVal)).compare(QLatin1String("1.0"), Qt::CaseInsensitive))
      return refuse(kNotAUserList);
  }
  // The database may stand in a ProximityReader element or directly under the root. If that
  // element exists, the database is looked for only inside it.
  CComPtr<IXMLDOMNode> holder;
  if (root->selectSingleNode(CComBSTR(u"ProximityReader"), &holder) != S_OK || !holder)
    holder = root;
  CComPtr<IXMLDOMNode> databaseNode;
  if (holder->selectSingleNode(CComBSTR(old ? u"users" : u"UserDatabase"), &databaseNode) != S_OK || !databaseNode)
    return refuse(kNotAUserList);

  // Every user is checked before the list changes.
  const QString userName = old ? QStringLiteral("user") : QStringLiteral("User");
  const std::vector<int> levels = OfferedLevels(m_context.AccountLevel() == kInstallerLevel);
  std::vector<LoadedUser> users;
  CComPtr<IXMLDOMNode> node;
  databaseNode->get_firstChild(&node);
  // Text, comments and elements of other names between the users are skipped, not refused.
  while (node) {
    CComBSTR name;
    LONG type = 0;
    if (SUCCEEDED(node->get_nodeType(&type)) && type == NODE_ELEMENT && SUCCEEDED(node->get_nodeName(&name)) &&
        FromBstr(name) == userName) {
      const auto cardType = Number(ChildText(node, old ? u"cardtype" : u"CardType"));
      const auto level = Number(ChildText(node, old ? u"level" : u"Level"));
      LoadedUser user;
      user.number = ChildText(node, old ? u"cardnumber" : u"CardNumber").trimmed();
      user.facility = ChildText(node, old ? u"facilitycode" : u"FacilityCode").trimmed();
      user.name = ChildText(node, old ? u"name" : u"Name").left(kFieldChars);
      const auto& offered = CCardTypeBase::OfferedTypes();
      // The order matters: the two numbers are dereferenced only after both are known to exist.
      // CheckEntry gives a fault that tests true, so its negation means the entry is acceptable.
      const bool valid = cardType && level && std::find(offered.begin(), offered.end(), *cardType) != offered.end() &&
                         std::find(levels.begin(), levels.end(), *level) != levels.end() &&
                         user.number.size() <= kFieldChars && user.facility.size() <= kFieldChars &&
                         !CCardTypeBase::CheckEntry(*cardType, user.facility, user.number);
      // users holds those accepted so far, so its size plus 1 is the position of the bad one,
      // counted from 1: after two good users, the third is reported as 3.
      if (!valid)
        return refuse(kInvalidUserInList, static_cast<LONG>(users.size() + 1));
      user.cardType = *cardType;
      user.level = *level;
      users.push_back(user);
    }
    // A new empty pointer takes the sibling; at the last node it stays null and ends the loop.
    CComPtr<IXMLDOMNode> next;
    node->get_nextSibling(&next);
    node = next;
  }

  // AddOrUpdateRow marks the list as changed. Restoring the flag keeps a load from counting as an
  // unsaved change, while changes made before it are still asked about on closing.
  const bool modified = m_modified;
  for (const LoadedUser& user : users)
    AddOrUpdateRow(user.cardType, user.level, user.name, user.facility, user.number, true);
  m_modified = modified;
  m_remove->setEnabled(RowCount() > 0);
  UpdateButtons();
  OnFieldChanged();
  return true;
}

// Builds a new document from the records in list order. On success the caller owns the reference
// put into result; on every failure result is null, so half a document never gets out.
bool CCreateUserDatabaseDlg::CreateDocument(IXMLDOMDocument** result) const
{
  if (!result)
    return false;
  *result = nullptr;
  CComPtr<IXMLDOMDocument> document;
  if (FAILED(quarn::xml::CreateDocument(&document)) || !document)
    return false;
  CComPtr<IXMLDOMProcessingInstruction> declaration;
  CComPtr<IXMLDOMElement> root;
  CComPtr<IXMLDOMElement> database;
  CComPtr<IXMLDOMNode> addedDeclaration, addedRoot, added;
  if (FAILED(document->createProcessingInstruction(
          CComBSTR(u"xml"), CComBSTR(u"version='1.0' encoding='UTF-8' standalone='yes'"), &declaration)) ||
      FAILED(document->appendChild(declaration, &addedDeclaration)) ||
      FAILED(document->createElement(CComBSTR(u"Quarn"), &root)) ||
      FAILED(root->setAttribute(CComBSTR(u"FileVersion"), CComVariant(u"1.0"))) ||
      FAILED(document->appendChild(root, &addedRoot)) ||
      FAILED(document->createElement(CComBSTR(u"UserDatabase"), &database)) ||
      FAILED(database->setAttribute(CComBSTR(u"Count"),
                                    CComVariant(QString::number(RowCount()).toStdU16String().c_str()))))
    return false;
  if (FAILED(root->appendChild(database, &added)))
    return false;
  for (const auto& record : m_records) {
    CComPtr<IXMLDOMElement> user = CreateUserElement(document, *record);
    // Its address is passed again below, so the node of the previous pass must be released first
    // or its reference would be lost.
    added.Release();
    if (!user || FAILED(database->appendChild(user, &added)))
      return false;
  }
  *result = document.Detach();
  return true;
}

void CCreateUserDatabaseDlg::OnSave()
{
  const QString path = ChooseFile(true);
  if (!path.isEmpty())
    SaveFile(path);
}

// m_modified is cleared only once the file is written; after a failure the dialog still asks
// before closing.
bool CCreateUserDatabaseDlg::SaveFile(const QString& path)
{
  CComPtr<IXMLDOMDocument> document;
  if (CreateDocument(&document) && SUCCEEDED(document->save(CComVariant(path.toStdU16String().c_str())))) {
    m_modified = false;
    return true;
  }
  if (m_context.messageBox)
    ShowResourceMessage(*m_context.messageBox, this, kErrorSavingFile, MessageIcon::Warning, MessageButtons::Ok);
  return false;
}

void CCreateUserDatabaseDlg::OnUpload()
{
  CComPtr<IXMLDOMDocument> document;
  // The wizard receives the list as a document in memory, so the list need not be saved first, and
  // uploading leaves m_modified alone.
  if (IsRereading() || !m_context.launcher || !CreateDocument(&document))
    return;
  quarn::shell::DialogRequest wizard;
  wizard.id = quarn::shell::DialogId::TransferSettingsWizard;
  // The flags combine to 0x81: source is the document given as object, content is users only.
  wizard.flags[0] = kTransferFromObject | kTransferUsers;
  wizard.flags[1] = kTransferStartPage;
  wizard.object = document;
  // Only result 1 means that the wizard was completed; with any other, the reread is left out.
  if (m_context.launcher->Run(this, wizard) != 1)
    return;
  // Made at the first upload and kept for later ones.
  if (!m_reread)
    m_reread = std::make_unique<quarn::shell::CReaderReread>(m_context.currentReader);
  m_reread->Start([this] {
    unsetCursor();
    UpdateButtons();
  });
  // Asked only after Start: if no reread is running by then, the busy cursor is not set. Otherwise
  // Upload is disabled too, and the function given to Start undoes both at the end.
  if (IsRereading()) {
    setCursor(Qt::BusyCursor);
    UpdateButtons();
  }
}

// Deliberately empty: the dialog closes through reject alone, so accepting cannot pass by the
// question about unsaved changes.
void CCreateUserDatabaseDlg::accept() {}

// Escape and the window's close button arrive here as well, by way of QDialog. Without a message
// box the dialog closes without asking.
void CCreateUserDatabaseDlg::reject()
{
  if (m_modified && m_context.messageBox &&
      ShowResourceMessage(*m_context.messageBox, this, kUserDatabaseNotSaved, MessageIcon::Warning,
                          MessageButtons::YesNo) != MessageAnswer::Yes)
    return;
  done(kCloseButton);
}

void CCreateUserDatabaseDlg::keyPressEvent(QKeyEvent* event)
{
  // Return and the keypad's Enter add the user. The event is not passed on, because QDialog would
  // use it to press a default button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    OnAdd();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace quarn::panes
