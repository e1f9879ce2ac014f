/*
 * Collects a card holder's card, level, time scheme and valid period over wizard pages that share
 * one AddUserData record. The input pages load their controls from the record in OnSetActive, and
 * OnWizardNext has OnApply write them back before it names the dialog to go to. A page that does
 * not fit the time scheme setting returns another dialog id from OnSetActive instead of showing,
 * so Next and Back can name it without testing the setting. OnInitPage creates the controls and
 * has to run before these methods.
 */
#include "AddUserPages.h"

#include "DialogText.h"
#include "PageUserShared.h"
#include "PropertySheetEx.h"
#include "ReaderOpSupport.h"

#include "api/link/CardFields.h"
#include "gui/controls/CardTypeBase.h"
#include "gui/controls/NoteCtrl.h"
#include "gui/controls/TimeZonesCtrl.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/TimeSchemeInfo.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

using quarn::shell::ResourceString;
using userwizard::IsCardLevel;
using userwizard::IsMasterLevel;
using userwizard::IsProgrammerLevel;

namespace {

constexpr UINT kTextEditCaption = 8307;
constexpr UINT kTextDoubleNames = 8323;
constexpr int kFieldChars = 24;
constexpr int kUsersAllReaders = 101;
constexpr int kUsersOneReader = 4113;

constexpr int kBackNext = CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT;

// Cuts to 24 characters but does not trim, so blanks at either end stay in the result.
std::u16string FieldText(const QLineEdit* edit)
{
  return edit->text().left(kFieldChars).toStdU16String();
}

QRadioButton* Radio(int dialogId, UINT controlId, const char* name, QWidget* parent)
{
  auto* radio = new QRadioButton(DialogText(dialogId, controlId), parent);
  radio->setObjectName(QString::fromLatin1(name));
  return radio;
}

// The level of a ticked day, night or both radio; Day 0, both 1, night 2.
constexpr LONG kDayLevel = ulNormalUser;
constexpr LONG kBothLevel = ulSpecialUser;
constexpr LONG kNightLevel = ulNightLockOnlyUser;

// Gives an OLE date, the days since 30 December 1899 with the time as a fraction: 1 January 1900
// 06:00 becomes 2.25. Only hours and minutes are copied, so 23:59:59 is stored as 23:59:00. A
// failed conversion gives 0, the value CPageValidPeriod::OnApply also writes for a card that is
// always valid.
DATE ToDate(const QDate& date, const QTime& time)
{
  SYSTEMTIME value{};
  value.wYear = static_cast<WORD>(date.year());
  value.wMonth = static_cast<WORD>(date.month());
  value.wDay = static_cast<WORD>(date.day());
  value.wHour = static_cast<WORD>(time.hour());
  value.wMinute = static_cast<WORD>(time.minute());
  DATE result = 0;
  return SystemTimeToVariantTime(&value, &result) ? result : 0;
}

}  // namespace

// ---- shared data ---------------------------------------------------------------------------------------

QString AddUserData::Caption(int dialogId) const
{
  return edit ? ResourceString(kTextEditCaption) : DialogText(static_cast<UINT>(dialogId), 0);
}

// What the number means depends on the time scheme setting: CPageUserTimezones takes it as a
// level, CPageUserTimeSchemes as a scheme id. Callers must test for -1 before they use it.
int AddUserData::FolderFilter() const
{
  if (edit || !context.frame)
    return -1;
  const int folder = context.frame->SelectedFolderId();
  if (folder != kUsersAllReaders && folder != kUsersOneReader)
    return -1;
  return context.frame->SelectedFolderFilter();
}

// ---- start page ----------------------------------------------------------------------------------------

CPageAddUserStart::CPageAddUserStart(AddUserData& data)
  : CPageUserStart(kDialogId, 1400, data.Caption(kDialogId))
{
}

// ---- user properties -----------------------------------------------------------------------------------

CPageUserProperties::CPageUserProperties(AddUserData& data) : CCardTypeBaseDlg(kDialogId), m_data(data)
{
  SetHeaderTitle(ResourceString(8303));
  SetHeaderSubTitle(ResourceString(8316));
  setWindowTitle(m_data.Caption(kDialogId));
}

// The order matters: InitCardType creates the note label, so it runs before CardEntryNote is laid
// out, and it runs before the connects, so that filling the type list does not call Validate on a
// half-built page.
void CPageUserProperties::OnInitPage()
{
  m_cardType = new QComboBox(this);
  m_cardType->setObjectName(QStringLiteral("cardType"));
  m_facility = new QLineEdit(this);
  m_facility->setObjectName(QStringLiteral("facilityCode"));
  m_number = new QLineEdit(this);
  m_number->setObjectName(QStringLiteral("cardNumber"));
  m_name = new QLineEdit(this);
  m_name->setObjectName(QStringLiteral("name"));
  m_name->setMaxLength(kFieldChars);
  m_userCard = Radio(kDialogId, 1405, "userCard", this);
  m_programmingCard = Radio(kDialogId, 1406, "programmingCard", this);
  m_programmingPad = Radio(kDialogId, 1407, "programmingPad", this);
  m_note = MakeNoteCtrl(QString(), this);
  m_note->setObjectName(QStringLiteral("doubleNames"));

  auto* form = new QFormLayout;
  form->addRow(DialogText(kDialogId, 3141), m_cardType);
  form->addRow(DialogText(kDialogId, 3142), m_facility);
  form->addRow(DialogText(kDialogId, 3143), m_number);
  form->addRow(DialogText(kDialogId, 3144), m_name);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  InitCardType(m_cardType, m_facility, m_number);
  layout->addWidget(CardEntryNote());
  layout->addSpacing(fontMetrics().height() / 2);
  layout->addWidget(m_userCard);
  layout->addWidget(m_programmingCard);
  layout->addWidget(m_programmingPad);
  layout->addStretch();
  layout->addWidget(m_note);

  m_userCard->setChecked(true);
  connect(m_facility, &QLineEdit::textChanged, this, &CPageUserProperties::Validate);
  connect(m_number, &QLineEdit::textChanged, this, &CPageUserProperties::Validate);
  // The fields follow a new card type (CCardTypeBase first), then the card is checked again.
  connect(m_cardType, &QComboBox::currentIndexChanged, this, &CPageUserProperties::Validate);
}

// Each changed card field already runs Validate through its signal, which may switch the kind
// radio in passing. The radio is therefore set from the level after the card fields, and the
// Validate call below has the last word: a programmer whose number is no pad number ends on the
// user card.
int CPageUserProperties::OnSetActive()
{
  const CUserInfo& record = m_data.record;
  m_facility->setText(QString::fromStdU16String(record.facilityCode));
  m_number->setText(QString::fromStdU16String(record.cardNumber));
  const int index = m_cardType->findData(static_cast<int>(record.cardType));
  if (index >= 0)
    m_cardType->setCurrentIndex(index);
  m_name->setText(QString::fromStdU16String(record.name));
  if (IsMasterLevel(record.level))
    m_programmingCard->setChecked(true);
  else if (IsProgrammerLevel(record.level))
    m_programmingPad->setChecked(true);
  else
    m_userCard->setChecked(true);
  ShowDoubleNames();
  PostWizardButtons(kBackNext);
  m_number->setEnabled(!m_data.edit);
  Validate();
  // Called directly because the combo box sends no signal when the record's type was already
  // selected.
  CardType()->OnCardTypeChanged();
  return 0;
}

// Walks the records chained after the holder's own and collects those stored under a different
// name, as "reader (name)". A missing reader name leaves the part before the bracket empty. The
// note is hidden if no name differs.
void CPageUserProperties::ShowDoubleNames()
{
  QStringList entries;
  for (CUserInfo* other = m_data.record.GetNext(); other; other = other->GetNext()) {
    if (other->name == m_data.record.name)
      continue;
    const auto reader = other->GetReaderName();
    entries << QStringLiteral("%1 (%2)").arg(reader ? QString::fromStdU16String(*reader) : QString(),
                                             QString::fromStdU16String(other->name));
  }
  if (entries.isEmpty()) {
    m_note->hide();
    return;
  }
  m_note->SetText(ResourceString(kTextDoubleNames) + QLatin1Char(' ') + entries.join(QStringLiteral(", ")));
}

// Settles which kinds the card allows, then sets the buttons. With type ctTarvelo, 812345615 has
// nine characters, starts with 8 and ends in 15, so only the pad can be chosen; 712345615 starts
// with 7, so the user and programming card are offered instead.
void CPageUserProperties::Validate()
{
  if (!m_cardType)
    return;
  const int type = CardType() ? CardType()->SelectedType() : -1;
  const std::u16string number = FieldText(m_number);
  // A pad number: nine digits from 8 ending in 15, or the programmer-card form the readers
  // take (ending in 00), without which no pad could ever be entered as a valid card.
  const bool pad = type == ctTarvelo && number.size() == 9 && number.front() == u'8' &&
                   (number.ends_with(u"15") || quarn::cardfields::IsProgrammerCardNumber(number));
  if (pad) {
    for (QRadioButton* radio : {m_userCard, m_programmingCard}) {
      radio->setEnabled(false);
      // Qt ignores setChecked(false) on the checked button of an auto-exclusive group, so
      // exclusivity is lifted while the button is cleared.
      radio->setAutoExclusive(false);
      radio->setChecked(false);
      radio->setAutoExclusive(true);
    }
    m_programmingPad->setEnabled(true);
    m_programmingPad->setChecked(true);
  } else {
    m_userCard->setEnabled(true);
    m_programmingCard->setEnabled(true);
    m_programmingPad->setEnabled(false);
    // A disabled radio stays checked, so the choice has to move to the user card; otherwise
    // OnWizardNext would still treat the card as a pad.
    if (m_programmingPad->isChecked())
      m_userCard->setChecked(true);
  }
  const bool valid = CheckCardEntry();
  PostWizardButtons((valid ? CPropertySheetEx::PSWIZB_NEXT : 0) | (m_data.edit ? 0 : CPropertySheetEx::PSWIZB_BACK));
}

int CPageUserProperties::OnApply()
{
  CUserInfo& record = m_data.record;
  const int type = CardType()->SelectedType();
  record.cardType = static_cast<ECardType>(type < 0 ? 0 : type);
  // Only a card a reader can read goes on: nothing is written with any other.
  if (!CheckCardEntry())
    return CPropertySheetEx::PSNRET_INVALID_NOCHANGEPAGE;
  // Trimmed before the cut, so leading blanks do not use up any of the 24 characters.
  record.facilityCode = m_facility->text().trimmed().left(kFieldChars).toStdU16String();
  record.cardNumber = m_number->text().trimmed().left(kFieldChars).toStdU16String();
  record.name = FieldText(m_name);
  SaveLastFacility();
  return 0;
}

// Stays on the page with -1 if OnApply refuses the card. The checked radio then decides the path,
// but a level that already belongs to the chosen kind is kept: a master keeps its exact level,
// while a user switched to a programming card starts as ulAddMaster and can change that on the
// next page.
int CPageUserProperties::OnWizardNext()
{
  if (OnApply() != 0)
    return -1;
  CUserInfo& record = m_data.record;
  if (m_programmingPad->isChecked()) {
    if (!IsProgrammerLevel(record.level))
      record.level = ulKeypadProgrammer;
    return CPageProgrammingCards::kDialogId;
  }
  if (m_programmingCard->isChecked()) {
    if (!IsMasterLevel(record.level))
      record.level = ulAddMaster;
    return CPageProgrammingCards::kDialogId;
  }
  // The user levels 0, 1 and 2 are kept; a higher one, left from a programming card or pad, falls
  // back to 0.
  if (m_userCard->isChecked() && record.level > ulNightLockOnlyUser)
    record.level = ulNormalUser;
  return 0;
}

// ---- time zones ----------------------------------------------------------------------------------------

CPageUserTimezones::CPageUserTimezones(AddUserData& data) : CWizPageBase(kDialogId), m_data(data)
{
  SetHeaderTitle(ResourceString(8305));
  SetHeaderSubTitle(ResourceString(8319));
  setWindowTitle(m_data.Caption(kDialogId));
}

void CPageUserTimezones::OnInitPage()
{
  m_day = Radio(kDialogId, 1411, "dayAccess", this);
  m_night = Radio(kDialogId, 1412, "nightAccess", this);
  m_both = Radio(kDialogId, 1413, "dayAndNightAccess", this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_day);
  layout->addWidget(m_night);
  layout->addWidget(m_both);
  layout->addStretch();
}

// With time schemes in use the page hands over before it touches its controls. Otherwise a folder
// filter goes before the record's level: filter 2 checks the night radio even if the record holds
// 0. A level outside 0 to 2 leaves the radios as they were.
int CPageUserTimezones::OnSetActive()
{
  if (UseTimeSchemes())
    return CPageUserTimeSchemes::kDialogId;
  const int filter = m_data.FolderFilter();
  const LONG level = filter != -1 ? filter : static_cast<LONG>(m_data.record.level);
  if (level == kDayLevel)
    m_day->setChecked(true);
  else if (level == kBothLevel)
    m_both->setChecked(true);
  else if (level == kNightLevel)
    m_night->setChecked(true);
  PostWizardButtons(kBackNext);
  return 0;
}

// Master and programmer cards keep the level chosen in CPageProgrammingCards; a day or night level
// written over it would make them user cards.
int CPageUserTimezones::OnApply()
{
  CUserInfo& record = m_data.record;
  if (IsCardLevel(record.level))
    return 0;
  if (m_day->isChecked())
    record.level = static_cast<EUserLevel>(kDayLevel);
  else if (m_night->isChecked())
    record.level = static_cast<EUserLevel>(kNightLevel);
  else if (m_both->isChecked())
    record.level = static_cast<EUserLevel>(kBothLevel);
  return 0;
}

int CPageUserTimezones::OnWizardNext()
{
  OnApply();
  return CPageValidPeriod::kDialogId;
}

// ---- time schemes --------------------------------------------------------------------------------------

CPageUserTimeSchemes::CPageUserTimeSchemes(AddUserData& data) : CWizPageBase(kDialogId), m_data(data)
{
  SetHeaderTitle(ResourceString(8332));
  SetHeaderSubTitle(ResourceString(8333));
  setWindowTitle(m_data.Caption(kDialogId));
}

void CPageUserTimeSchemes::OnInitPage()
{
  constexpr int kDayNames = 90;
  constexpr int kQuarter = 4;
  m_grid = new CTimeZonesCtrl(this);
  m_grid->setObjectName(QStringLiteral("timeSchemeGrid"));
  CTimeZonesCtrl::Layout layout = m_grid->GetLayout();
  // Without the legend: the day and night marks above the grid and the hour labels below it.
  layout.gridLeft = kDayNames;
  layout.gridTop = 30;
  layout.iconTop = 3;
  layout.rightMargin = 0;
  layout.bottomMargin = 22;
  layout.labelOffset = 3;
  layout.dayNameLeft = 2;
  m_grid->SetLayout(layout);
  m_grid->SetShowLegend(false);
  m_grid->SetReadOnly(true);
  m_grid->SetBackgroundColor(palette().color(QPalette::Window));
  m_grid->SetText(CTimeZonesCtrl::TextAllowed, ResourceString(7044));
  m_grid->SetText(CTimeZonesCtrl::TextDenied, ResourceString(7045));
  for (int day = 0; day < 7; ++day)
    m_grid->SetText(day, ResourceString(2938 + static_cast<UINT>(day)));
  // 96 quarter hours of 4 pixels plus 1 make 385. With 90 for the day names the grid is at least
  // 475 wide, and 7 rows of 24 plus 30 above and 22 below make it at least 220 high.
  const int gridWidth = 96 * kQuarter + 1;
  m_grid->setMinimumSize(kDayNames + gridWidth, 7 * 24 + layout.gridTop + layout.bottomMargin);

  m_schemes = new QComboBox(this);
  m_schemes->setObjectName(QStringLiteral("timeScheme"));
  m_schemes->setFixedWidth(gridWidth);
  // Owns a linked list through its head. Names and ids are copied into the combo box, so the list
  // may go when this method ends.
  const std::unique_ptr<CTimeSchemeInfo> schemes = LoadTimeSchemeList(false);
  for (const CTimeSchemeInfo* scheme = schemes.get(); scheme; scheme = scheme->GetNext())
    m_schemes->addItem(QString::fromStdU16String(scheme->GetName()), static_cast<int>(scheme->GetId()));
  connect(m_schemes, &QComboBox::currentIndexChanged, this, &CPageUserTimeSchemes::ShowSelectedScheme);

  auto* row = new QHBoxLayout;
  auto* label = new QLabel(DialogText(kDialogId, 3031), this);
  label->setFixedWidth(kDayNames);
  row->setSpacing(0);
  row->addWidget(label);
  row->addWidget(m_schemes);
  row->addStretch();
  auto* page = new QVBoxLayout(this);
  page->addLayout(row);
  page->addWidget(m_grid, 1);
}

// The search stops at the first entry that matches either the record's group or the folder filter,
// in list order: with ids 1, 3 and 5, group 5 and filter 3, it picks index 1. Without a match the
// first scheme is selected, or -1 if the list is empty.
int CPageUserTimeSchemes::OnSetActive()
{
  if (!UseTimeSchemes())
    return CPageValidPeriod::kDialogId;
  const int preselected = m_data.FolderFilter();
  int index = -1;
  for (int i = 0; i < m_schemes->count() && index < 0; ++i) {
    const int id = m_schemes->itemData(i).toInt();
    if (id == m_data.record.userGroup || (preselected != -1 && id == preselected))
      index = i;
  }
  m_schemes->setCurrentIndex(index >= 0 ? index : (m_schemes->count() > 0 ? 0 : -1));
  // Needed because setCurrentIndex sends no signal when the index stays the same, as it can on a
  // second visit.
  ShowSelectedScheme();
  PostWizardButtons(kBackNext);
  return 0;
}

// Loads the scheme by the id in the item data and draws it into the grid. Without a selection, or
// if Load fails, the grid is left as it was.
void CPageUserTimeSchemes::ShowSelectedScheme()
{
  CTimeSchemeInfo scheme;
  if (m_schemes->currentIndex() >= 0 && scheme.Load(static_cast<SHORT>(m_schemes->currentData().toInt())))
    scheme.FillTimeZonesCtrl(m_grid);
}

int CPageUserTimeSchemes::OnApply()
{
  if (!IsCardLevel(m_data.record.level) && m_schemes->currentIndex() >= 0)
    m_data.record.userGroup = m_schemes->currentData().toInt();
  return 0;
}

int CPageUserTimeSchemes::OnWizardNext()
{
  OnApply();
  return CPageValidPeriod::kDialogId;
}

// Names the properties page directly: the time zones page would send the user straight back here,
// because its OnSetActive redirects while time schemes are in use.
int CPageUserTimeSchemes::OnWizardBack()
{
  return CPageUserProperties::kDialogId;
}

// ---- programming cards ---------------------------------------------------------------------------------

CPageProgrammingCards::CPageProgrammingCards(AddUserData& data) : CWizPageBase(kDialogId), m_data(data)
{
  SetHeaderTitle(ResourceString(8301));
  SetHeaderSubTitle(ResourceString(8314));
  setWindowTitle(m_data.Caption(kDialogId));
}

void CPageProgrammingCards::OnInitPage()
{
  m_levels = new QComboBox(this);
  m_levels->setObjectName(QStringLiteral("level"));
  m_description = new QLabel(this);
  m_description->setObjectName(QStringLiteral("levelDescription"));
  m_description->setWordWrap(true);
  m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  connect(m_levels, &QComboBox::currentIndexChanged, this, &CPageProgrammingCards::ShowDescription);
  auto* form = new QFormLayout;
  form->addRow(DialogText(kDialogId, 1409), m_levels);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(m_description);
  layout->addStretch();
}

// Rebuilds the list on each visit, since the kind may have changed on the properties page. Index 0
// is the fallback for a level not offered: a new pad arrives as ulKeypadProgrammer, which is
// missing at user level, so ulUserProgrammer, then the only entry, is selected.
int CPageProgrammingCards::OnSetActive()
{
  m_levels->clear();
  // The level is both the offset of its name from string 5000 and the item data that OnApply reads
  // back.
  auto add = [this](LONG level) { m_levels->addItem(ResourceString(5000 + static_cast<UINT>(level)), static_cast<int>(level)); };
  if (IsMasterLevel(m_data.record.level)) {
    for (LONG level : {ulUnlockMaster, ulNightLockMaster, ulAddMaster, ulVoidMaster, ulProgramMaster})
      add(level);
  } else {
    // The keypad and installer programmers are the installer's to give.
    if (!userwizard::AtUserLevel(m_data.context)) {
      add(ulKeypadProgrammer);
      add(ulInstallerProgrammer);
    }
    add(ulUserProgrammer);
  }
  m_levels->setCurrentIndex(0);
  const int index = m_levels->findData(static_cast<int>(m_data.record.level));
  if (index >= 0)
    m_levels->setCurrentIndex(index);
  ShowDescription();
  PostWizardButtons(kBackNext);
  return 0;
}

// Clearing the list also leads here through the signal; the index is then -1 and the label is
// emptied.
void CPageProgrammingCards::ShowDescription()
{
  const int level = m_levels->currentData().toInt();
  m_description->setText(m_levels->currentIndex() >= 0 ? ResourceString(5020 + static_cast<UINT>(level)) : QString());
}

int CPageProgrammingCards::OnApply()
{
  if (IsCardLevel(m_data.record.level) && m_levels->currentIndex() >= 0)
    m_data.record.level = static_cast<EUserLevel>(m_levels->currentData().toInt());
  return 0;
}

// OnApply has to store the picked level first, because the branch reads it from the record.
// Programmers skip the valid period page.
int CPageProgrammingCards::OnWizardNext()
{
  OnApply();
  return IsProgrammerLevel(m_data.record.level) ? CPageSelectReaders::kDialogId : CPageValidPeriod::kDialogId;
}

int CPageProgrammingCards::OnWizardBack()
{
  return CPageUserProperties::kDialogId;
}

// ---- valid period --------------------------------------------------------------------------------------

CPageValidPeriod::CPageValidPeriod(AddUserData& data) : CWizPageBase(kDialogId), m_data(data)
{
  SetHeaderTitle(ResourceString(8309));
  SetHeaderSubTitle(ResourceString(8324));
  setWindowTitle(m_data.Caption(kDialogId));
}

void CPageValidPeriod::OnInitPage()
{
  m_always = Radio(kDialogId, 3083, "alwaysValid", this);
  m_between = Radio(kDialogId, 1408, "validBetween", this);
  m_fromDate = new QDateEdit(this);
  m_fromDate->setObjectName(QStringLiteral("fromDate"));
  m_fromTime = new QTimeEdit(this);
  m_fromTime->setObjectName(QStringLiteral("fromTime"));
  m_toDate = new QDateEdit(this);
  m_toDate->setObjectName(QStringLiteral("toDate"));
  m_toTime = new QTimeEdit(this);
  m_toTime->setObjectName(QStringLiteral("toTime"));
  for (QDateEdit* date : {m_fromDate, m_toDate})
    date->setCalendarPopup(true);
  for (QTimeEdit* time : {m_fromTime, m_toTime})
    time->setDisplayFormat(QStringLiteral("HH:mm"));
  m_note = MakeNoteCtrl(DialogText(kDialogId, 3086), this);
  m_note->setObjectName(QStringLiteral("periodWarning"));

  auto* dates = new QGridLayout;
  dates->addWidget(new QLabel(DialogText(kDialogId, 3084), this), 0, 0);
  dates->addWidget(m_fromDate, 0, 1);
  dates->addWidget(m_fromTime, 0, 2);
  dates->addWidget(new QLabel(DialogText(kDialogId, 3085), this), 1, 0);
  dates->addWidget(m_toDate, 1, 1);
  dates->addWidget(m_toTime, 1, 2);
  dates->setColumnStretch(3, 1);
  dates->setContentsMargins(fontMetrics().averageCharWidth() * 4, 0, 0, 0);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_always);
  layout->addWidget(m_between);
  layout->addLayout(dates);
  layout->addStretch();
  layout->addWidget(m_note);

  connect(m_always, &QRadioButton::toggled, this, &CPageValidPeriod::EnablePeriod);
  connect(m_between, &QRadioButton::toggled, this, &CPageValidPeriod::EnablePeriod);
  connect(m_fromDate, &QDateEdit::dateChanged, this, &CPageValidPeriod::DateChanged);
  connect(m_fromTime, &QTimeEdit::timeChanged, this, &CPageValidPeriod::DateChanged);
  connect(m_toDate, &QDateEdit::dateChanged, this, &CPageValidPeriod::DateChanged);
}

// A start or end that is missing or does not convert becomes tomorrow, from 00:00 to 23:59. The
// pickers are filled even for a card that is always valid, so switching to a period starts from
// usable values.
int CPageValidPeriod::OnSetActive()
{
  if (!UseTimeSchemes())
    return CPageSelectReaders::kDialogId;
  const CUserInfo& record = m_data.record;
  if (IsProgrammerLevel(record.level))
    return 0;
  QDateTime from, to;
  if (record.HasValidPeriod()) {
    from = DateToDateTime(record.validFrom);
    to = DateToDateTime(record.validTo);
  }
  const QDate tomorrow = QDateTime::currentDateTimeUtc().addDays(1).date();
  if (!from.isValid())
    from = QDateTime(tomorrow, QTime(0, 0));
  if (!to.isValid())
    to = QDateTime(tomorrow, QTime(23, 59, 59));
  m_fromDate->setDate(from.date());
  m_fromTime->setTime(from.time());
  // The minimum comes before the date, so an end before the start is raised to the start day. The
  // end time is set last, because the date changes run DateChanged, which may set or lift its
  // minimum.
  m_toDate->setMinimumDate(from.date());
  m_toDate->setDate(to.date());
  m_toTime->setTime(to.time());
  (record.HasValidPeriod() ? m_between : m_always)->setChecked(true);
  EnablePeriod();
  PostWizardButtons(kBackNext);
  return 0;
}

void CPageValidPeriod::EnablePeriod()
{
  const bool between = m_between->isChecked();
  for (QWidget* picker : std::initializer_list<QWidget*>{m_fromDate, m_fromTime, m_toDate, m_toTime})
    picker->setEnabled(between);
  m_note->setVisible(between);
}

// With a start on 5 May at 14:00, an end of 5 May 09:00 is moved to 14:00. If the end date then
// moves to 6 May, the time limit has to be lifted, or 6 May 09:00 could not be entered.
void CPageValidPeriod::DateChanged()
{
  m_toDate->setMinimumDate(m_fromDate->date());
  // On the day the period starts it may not end before its start time.
  if (m_toDate->date() <= m_fromDate->date()) {
    m_toTime->setMinimumTime(m_fromTime->time());
    if (m_toTime->time() < m_fromTime->time())
      m_toTime->setTime(m_fromTime->time());
  } else {
    m_toTime->clearMinimumTime();
  }
}

// Zeroes both ends when the card is always valid or time schemes are off, so that a period set
// earlier does not stay in the record.
int CPageValidPeriod::OnApply()
{
  CUserInfo& record = m_data.record;
  if (m_always->isChecked() || !UseTimeSchemes()) {
    record.validFrom = record.validTo = 0;
    return 0;
  }
  record.validFrom = ToDate(m_fromDate->date(), m_fromTime->time());
  record.validTo = ToDate(m_toDate->date(), m_toTime->time());
  return 0;
}

int CPageValidPeriod::OnWizardNext()
{
  OnApply();
  return 0;
}

// Users are sent to the time zones page under either setting; with time schemes its OnSetActive
// leads on to the scheme page.
int CPageValidPeriod::OnWizardBack()
{
  return IsCardLevel(m_data.record.level) ? CPageProgrammingCards::kDialogId : CPageUserTimezones::kDialogId;
}
