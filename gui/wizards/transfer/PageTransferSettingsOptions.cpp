/*
 * Lets the operator choose what to transfer: users, parameters, holidays, and whether to delete
 * users. OnSetActive looks at the source: a file or settings document is read at once and goes
 * through ShowContents, which fixes the boxes and fills the user preview, while a source reader is
 * asked on a worker and the boxes open when its answer arrives. UpdateButtons offers Next once
 * something is ticked, and OnApply turns the ticks into flags in the shared m_info.
 */
#include "PageTransferSettingsOptions.h"

#include "gui/wizards/WizardTextIds.h"

#include "PageTransferSettingsSource.h"
#include "TransferShared.h"
#include "gui/wizards/PageUserShared.h"
#include "gui/wizards/PropertySheetEx.h"

#include "DialogText.h"
#include "api/link/CardFields.h"
#include "gui/controls/ListColumns.h"
#include "gui/controls/NoteCtrl.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/TimeSchemeInfo.h"
#include "gui/shell/startup/AppContext.h"
#include "platform/xml/XmlDom.h"
#include "platform/com/ComPtr.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <QIcon>

#include "QuarnAPI.h"

#include <utility>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;
using transfer_pages::kBack;
using transfer_pages::kNext;
using transfer_pages::ReadOnlyItem;
using transfer_pages::Text16;

namespace {

constexpr UINT kUserBitmap = 224;
constexpr UINT kTransferUsers = 1503;
constexpr UINT kDeleteUsers = 1504;
constexpr UINT kTransferParameters = 1502;
constexpr UINT kTransferHolidays = 3068;
constexpr UINT kNote = 104;

// Expected of XML files and settings documents; CSV files are read without a version.
constexpr std::u16string_view kFileVersion = u"1.0";

// The order must match the header labels and the items of AddPreviewRow. pcColumns comes last and
// so equals the number of columns, 5.
enum PreviewColumn { pcCardNumber, pcFacilityCode, pcName, pcCardType, pcTimeScheme, pcColumns };

}  // namespace

CPageTransferSettingsOptions::CPageTransferSettingsOptions(CTransferSettingsInfo& info)
  : CWizPageBase(kDialogId), m_info(info)
{
  SetHeaderTitle(ResourceString(kTransferTitleOptions));
  SetHeaderSubTitle(ResourceString(kTransferSubTitleOptions));
  setWindowTitle(ResourceString(kTransferCaption));
}

CPageTransferSettingsOptions::~CPageTransferSettingsOptions() = default;

void CPageTransferSettingsOptions::OnInitPage()
{
  auto box = [this](UINT id, const char* name) {
    auto* check = new QCheckBox(DialogText(kDialogId, id), this);
    check->setObjectName(QString::fromLatin1(name));
    return check;
  };
  m_users = box(kTransferUsers, "transferUsers");
  m_clearUsers = box(kDeleteUsers, "deleteUsers");
  m_parameters = box(kTransferParameters, "transferParameters");
  m_holidays = box(kTransferHolidays, "transferHolidays");
  // The clicked signal comes from the operator only, not from setChecked, so code that sets the
  // boxes must call UpdateButtons itself. The box for deleting users is left out because it has no
  // say in whether Next is offered.
  for (QCheckBox* check : {m_users, m_parameters, m_holidays})
    connect(check, &QCheckBox::clicked, this, &CPageTransferSettingsOptions::UpdateButtons);

  m_note = new CNoteCtrl(this);
  m_note->setObjectName(QStringLiteral("note"));
  m_note->SetBorder(true);
  const QPixmap noteImages = LoadBitmapResource(kNoteBitmap);
  // If the bitmap cannot be loaded, the note shows its text without an image.
  if (!noteImages.isNull()) {
    m_note->SetImageList(noteImages);
    m_note->SetImage(niWarning);
  }
  m_note->SetText(DialogText(kDialogId, kNote));

  LoadImageListBitmap(&m_levelImages, kUserBitmap, 16);
  m_rows = new QStandardItemModel(0, pcColumns, this);
  m_rows->setHorizontalHeaderLabels({ResourceString(kColumnCardNumber), ResourceString(kColumnFacilityCode),
                                     ResourceString(kColumnName), ResourceString(kColumnCardType),
                                     ResourceString(kColumnTimeScheme)});
  m_preview = userwizard::MakeList("previewList", m_rows, this);
  const int em = fontMetrics().averageCharWidth();
  m_preview->setColumnWidth(pcCardNumber, em * 17);
  m_preview->setColumnWidth(pcFacilityCode, em * 13);
  m_preview->setColumnWidth(pcName, em * 18);
  m_preview->setColumnWidth(pcCardType, em * 24);
  FitListColumns(m_preview);
  // Columns are hidden rather than left out, so the PreviewColumn numbers hold in every setup.
  // Without options the facility codes stay hidden.
  m_preview->setColumnHidden(pcFacilityCode, !(m_info.context.options && m_info.context.options->ShowFacilityCodes));
  m_preview->setColumnHidden(pcTimeScheme, !m_info.context.useTimeSchemes);
  m_preview->hide();
  m_count = new QLabel(this);
  m_count->setObjectName(QStringLiteral("userCount"));
  m_count->hide();

  auto* indent = new QHBoxLayout;
  indent->addSpacing(em * 3);
  indent->addWidget(m_clearUsers);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_users);
  layout->addLayout(indent);
  layout->addWidget(m_parameters);
  layout->addWidget(m_holidays);
  layout->addSpacing(em);
  layout->addWidget(m_note);
  layout->addWidget(m_preview, 1);
  layout->addWidget(m_count);
  layout->addStretch();
  UpdateButtons();
}

int CPageTransferSettingsOptions::OnSetActive()
{
  if (!m_info.fileName.empty())
    m_info.flags |= tfFromFile;
  // Puts the page back to its plain state, since an earlier visit may have shown a preview and
  // locked the boxes for another source.
  m_preview->hide();
  m_rows->removeRows(0, m_rows->rowCount());
  m_note->show();
  for (QCheckBox* check : {m_users, m_parameters, m_holidays})
    check->setEnabled(true);
  m_count->hide();

  if (m_info.FromFile()) {
    // The file name decides the reader to use; both end in ShowContents.
    const bool read = transfer::IsCsvFileName(m_info.fileName) ? ReadCsvFile(m_info.fileName)
                                                               : ReadXmlFile(m_info.fileName, kFileVersion);
    if (!read) {
      if (m_info.context.messageBox)
        quarn::shell::ShowResourceMessage(*m_info.context.messageBox, this, kTransferInvalidFile,
                                          quarn::shell::MessageIcon::Warning, quarn::shell::MessageButtons::Ok);
      // Met on the way from another page: back to the source page, where the operator can
      // pick another file. A file the caller gave to the first page shown ends the wizard.
      if (GetSheet() && GetSheet()->GetActivePage())
        return CPageTransferSettingsSource::kDialogId;
      if (GetSheet())
        GetSheet()->PostPressButton(CPropertySheetEx::PSBTN_CANCEL);
      return 0;
    }
  } else if (m_info.FromDocument()) {
    ReadSettingsDocument(m_info.document, kFileVersion);
  } else {
    ReadSourceReader();
    // Leaves without UpdateButtons, because the worker's answer calls it once the boxes are set.
    return 0;
  }
  UpdateButtons();
  return 0;
}

void CPageTransferSettingsOptions::ReadSourceReader()
{
  // Whether the source reader holds users and holidays are reader commands: asked on the
  // worker, the boxes and Next wait for them.
  if (!m_read.Begin())
    return;  // the running read's result is read again
  // Locked until the answer arrives, so that no tick is made for something the reader may not
  // hold.
  for (QCheckBox* check : {m_users, m_parameters, m_holidays})
    check->setEnabled(false);
  setCursor(Qt::BusyCursor);
  PostWizardButtons(m_info.FromDocument() ? 0 : kBack);
  // The worker's own reference keeps this reader alive even if m_info is given another source
  // meanwhile.
  const CComPtr<IProximityReader> source = m_info.sourceReader;
  const auto read = [source] {
    CComPtr<IUserDatabase> users;
    LONG size = 0;
    CComPtr<ICollection> holidays;
    // The chain stops at the first call that fails, so a missing reader, a missing database and a
    // database of size 0 all count as no users. For holidays it is enough that the collection can
    // be fetched.
    const bool withUsers = source && SUCCEEDED(source->get_UserDatabase(&users)) && users &&
                           SUCCEEDED(users->get_Size(&size)) && size != 0;
    return std::make_pair(withUsers, source && SUCCEEDED(source->get_Holidays(&holidays)));
  };
  // The first function reads on the worker and returns what is to be done with the answer; the
  // second starts the read afresh.
  m_read.Run(
      [this, read]() -> quarn::shell::CBackgroundCall::Done {
        const auto [withUsers, withHolidays] = read();
        return [this, withUsers, withHolidays] {
          unsetCursor();
          m_users->setEnabled(withUsers);
          m_parameters->setEnabled(true);
          m_holidays->setEnabled(withHolidays);
          // The flags of an earlier pass bring the ticks back, but users are ticked only if this
          // reader has some.
          m_users->setChecked(withUsers && (m_info.flags & tfUsers));
          m_parameters->setChecked(m_info.flags & tfParameters);
          m_holidays->setChecked(m_info.flags & tfHolidays);
          UpdateButtons();
        };
      },
      [this] { ReadSourceReader(); });
}

void CPageTransferSettingsOptions::UpdateButtons()
{
  // Deleting users is offered only together with transferring them.
  m_clearUsers->setEnabled(m_users->isChecked());
  const bool any = m_users->isChecked() || m_parameters->isChecked() || m_holidays->isChecked();
  // With a settings document as the source there is no Back. Otherwise one ticked box gives Back
  // and Next, and none gives Back alone.
  const int back = m_info.FromDocument() ? 0 : kBack;
  PostWizardButtons(any ? back | kNext : back);
}

int CPageTransferSettingsOptions::OnApply()
{
  // With a reader as the source the flags start from zero, so a box unticked on a second visit
  // loses its flag. For a file or document that would also wipe the bit that names the source.
  if (!(m_info.flags & (tfFromFile | tfFromDocument)))
    m_info.flags = 0;
  if (m_parameters->isChecked())
    m_info.flags |= tfParameters;
  if (m_users->isChecked())
    m_info.flags |= tfUsers;
  if (m_holidays->isChecked())
    m_info.flags |= tfHolidays;
  // The box keeps its tick while it is disabled, so the tick alone is not enough: ticking both and
  // then unticking users must not leave tfClearUsers set.
  if (m_clearUsers->isChecked() && (m_info.flags & tfUsers))
    m_info.flags |= tfClearUsers;
  return 0;
}

int CPageTransferSettingsOptions::OnWizardNext()
{
  // The boxes do not show the source's state until the read is over, so nothing is applied before
  // that.
  if (IsReading())
    return -1;
  return OnApply();
}

bool CPageTransferSettingsOptions::ReadCsvFile(const std::u16string& fileName)
{
  transfer::SettingsContents contents;
  // The contents go in by reference, so ShowContents sees what the reading call filled in.
  return ShowContents(transfer::ReadCsvFile(fileName, contents), contents);
}

bool CPageTransferSettingsOptions::ReadXmlFile(const std::u16string& fileName, std::u16string_view expectedVersion)
{
  transfer::SettingsContents contents;
  return ShowContents(transfer::ReadXmlFile(fileName, expectedVersion, contents), contents);
}

bool CPageTransferSettingsOptions::ReadSettingsDocument(IXMLDOMDocument* document, std::u16string_view expectedVersion)
{
  transfer::SettingsContents contents;
  // A null document counts as a failed read and is not passed on.
  return ShowContents(document && transfer::ReadSettingsDocument(document, expectedVersion, contents), contents);
}

// Common end of the three read methods. A failed read returns false before any box is touched, so
// the caller decides what happens next.
bool CPageTransferSettingsOptions::ShowContents(bool read, const transfer::SettingsContents& contents)
{
  if (!read)
    return false;
  // A file or a document brings what it holds; holidays never come from one.
  m_users->setChecked(contents.holdsUsers);
  // A disabled box keeps its tick, and OnApply reads the tick, so the contents are transferred as
  // found and the operator cannot change the choice.
  m_users->setEnabled(false);
  m_parameters->setChecked(contents.holdsParameters);
  m_parameters->setEnabled(false);
  m_holidays->setChecked(false);
  m_holidays->setEnabled(false);
  // The one choice left to the operator, and only when there are users to transfer.
  m_clearUsers->setEnabled(contents.holdsUsers);
  if (contents.holdsUsers) {
    // Names remembered from an earlier fill are dropped, so each preview loads them anew.
    m_schemeNames.clear();
    // Walked from the back, so the last user read becomes the first row.
    for (auto user = contents.users.rbegin(); user != contents.users.rend(); ++user)
      AddPreviewRow(*user);
    m_note->hide();
    m_preview->show();
    // Counts the rows in the model, with a separate text for a single user.
    m_count->setText(quarn::shell::CountText(kNumberOfUsers, kNumberOfUsersOne, static_cast<LONG>(m_rows->rowCount())));
    m_count->show();
  }
  return true;
}

// Builds one row of the preview. Fields the source did not give show as empty text rather than
// dropping the user.
bool CPageTransferSettingsOptions::AddPreviewRow(const transfer::PreviewUser& user)
{
  const LONG level = transfer::FieldNumber(user.level);
  const LONG cardType = transfer::FieldNumber(user.cardType);
  std::u16string facility = user.facilityCode.value_or(std::u16string());
  std::u16string number = user.cardNumber.value_or(std::u16string());
  // Pads local copies to suit the card type; the user read from the source is unchanged.
  PadCardField(cardType, facility, true);
  PadCardField(cardType, number, false);
  // Only the card types' own texts (3000 to 3015) name a card type.
  const QString typeText = cardType >= 0 && cardType <= 15 ? ResourceString(kCardTypeBase + cardType) : QString();

  auto* numberItem = ReadOnlyItem(Text16(number));
  const int image = userwizard::LevelImage(level);
  // A level without a matching image leaves the row without an icon.
  if (image < m_levelImages.size())
    numberItem->setIcon(QIcon(m_levelImages[image]));
  QString schemeName;
  if (m_info.context.useTimeSchemes && user.userGroup && !user.userGroup->empty()) {
    const LONG group = transfer::FieldNumber(user.userGroup);
    // Many users can share a group, so each scheme is loaded once per fill: ten users of group 3
    // cause one load and nine lookups.
    const auto known = m_schemeNames.find(group);
    if (known != m_schemeNames.end()) {
      schemeName = known->second;
    } else {
      CTimeSchemeInfo scheme;
      scheme.Clear();
      // The range is tested before the cast, since a group such as 70000 would turn into 4464 as a
      // 16-bit number and name the wrong scheme.
      if (group >= 0 && group < CTimeSchemeInfo::kMaxSchemes && scheme.Load(static_cast<SHORT>(group)))
        schemeName = Text16(scheme.GetName());
      // An empty name is remembered too, so a group that cannot be loaded is not tried again for
      // each of its users.
      m_schemeNames.emplace(group, schemeName);
    }
  }
  m_rows->appendRow({numberItem, ReadOnlyItem(Text16(facility)), ReadOnlyItem(Text16(user.name.value_or(u""))),
                     ReadOnlyItem(typeText), ReadOnlyItem(schemeName)});
  return true;
}
