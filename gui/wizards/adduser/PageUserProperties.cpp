/*
 * Collects the card type, facility code, number and name, and the kind of card, for the shared
 * record. OnSetActive loads the fields, and each change of type, facility or number runs Validate,
 * which matches the kind radios to the number and offers Next only for a valid card. OnApply
 * checks the card again and writes the fields back. OnWizardNext then turns the ticked radio into
 * a user level and picks the next page, so the radios and the record's level must agree by then.
 */
#include "PageUserProperties.h"

#include "gui/wizards/WizardTextIds.h"

#include "AddUserShared.h"
#include "gui/wizards/PageUserShared.h"
#include "gui/wizards/PropertySheetEx.h"
#include "PageProgrammingCards.h"

#include "api/link/CardFields.h"
#include "DialogText.h"
#include "gui/controls/NoteCtrl.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/base/UserInfo.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLatin1Char>
#include <QLineEdit>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>

#include <string>

using namespace quarn::wizards::text;

using adduser_pages::Radio;
using quarn::shell::ResourceString;
using userwizard::IsMasterLevel;
using userwizard::IsProgrammerLevel;

namespace {

constexpr int kFieldChars = 24;

std::u16string FieldText(const QLineEdit* edit)
{
  return edit->text().left(kFieldChars).toStdU16String();
}

}  // namespace

CPageUserProperties::CPageUserProperties(AddUserData& data) : CCardTypeBaseDlg(kDialogId), m_data(data)
{
  SetHeaderTitle(ResourceString(kAddUserTitleProperties));
  SetHeaderSubTitle(ResourceString(kAddUserSubTitleProperties));
  setWindowTitle(m_data.Caption(kDialogId));
}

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

int CPageUserProperties::OnSetActive()
{
  const CUserInfo& record = m_data.record;
  m_facility->setText(QString::fromStdU16String(record.facilityCode));
  m_number->setText(QString::fromStdU16String(record.cardNumber));
  // A type the combo box does not list gives -1, and the current selection then stays.
  const int index = m_cardType->findData(static_cast<int>(record.cardType));
  if (index >= 0)
    m_cardType->setCurrentIndex(index);
  m_name->setText(QString::fromStdU16String(record.name));
  // The level only proposes a radio. Validate runs afterwards and has the last word: a programmer
  // level with the number 1234 starts on the pad radio and ends on the user card.
  if (IsMasterLevel(record.level))
    m_programmingCard->setChecked(true);
  else if (IsProgrammerLevel(record.level))
    m_programmingPad->setChecked(true);
  else
    m_userCard->setChecked(true);
  ShowDoubleNames();
  PostWizardButtons(kBackNext);
  // An edited card keeps its number; the other fields stay open to change here.
  m_number->setEnabled(!m_data.edit);
  Validate();
  CardType()->OnCardTypeChanged();
  return 0;
}

void CPageUserProperties::ShowDoubleNames()
{
  QStringList entries;
  // Walks the records chained behind this one and lists those with another name. With "Guest" here
  // and "Visitor" on reader "Door 1", the entry reads "Door 1 (Visitor)".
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
  m_note->SetText(ResourceString(kAddUserDoubleNames) + QLatin1Char(' ') + entries.join(QStringLiteral(", ")));
}

void CPageUserProperties::Validate()
{
  if (!m_cardType)
    return;
  // Without a card type object the type is -1, which matches no card type, so the number cannot
  // count as a pad.
  const int type = CardType() ? CardType()->SelectedType() : -1;
  // For the type tested below, 800000015 counts as a pad number: nine characters, 8 first, 15
  // last. 80000015 has only eight and does not.
  const std::u16string number = FieldText(m_number);
  // A pad number: nine digits from 8 ending in 15, or the programmer-card form the readers
  // take (ending in 00), without which no pad could ever be entered as a valid card.
  const bool pad = type == ctTarvelo && number.size() == 9 && number.front() == u'8' &&
                   (number.ends_with(u"15") || quarn::cardfields::IsProgrammerCardNumber(number));
  if (pad) {
    // Qt does not let the ticked button of an exclusive group be unticked by setChecked(false), so
    // exclusivity is lifted for the change and then restored.
    for (QRadioButton* radio : {m_userCard, m_programmingCard}) {
      radio->setEnabled(false);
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
    // Disabling a radio does not untick it, and OnWizardNext goes by the tick, so the choice moves
    // to the user card.
    if (m_programmingPad->isChecked())
      m_userCard->setChecked(true);
  }
  const bool valid = CheckCardEntry();
  // Back is offered only when adding.
  PostWizardButtons((valid ? CPropertySheetEx::PSWIZB_NEXT : 0) | (m_data.edit ? 0 : CPropertySheetEx::PSWIZB_BACK));
}

int CPageUserProperties::OnApply()
{
  CUserInfo& record = m_data.record;
  const int type = CardType()->SelectedType();
  // Written before the check, so the record takes the selected type even if the card is refused;
  // no selection is stored as 0. The other fields change only after the check.
  record.cardType = static_cast<ECardType>(type < 0 ? 0 : type);
  // Only a card a reader can read goes on: nothing is written with any other.
  if (!CheckCardEntry())
    return CPropertySheetEx::PSNRET_INVALID_NOCHANGEPAGE;
  // Trimming comes before the cut, so leading blanks do not use up the 24 characters.
  record.facilityCode = m_facility->text().trimmed().left(kFieldChars).toStdU16String();
  record.cardNumber = m_number->text().trimmed().left(kFieldChars).toStdU16String();
  record.name = FieldText(m_name);
  SaveLastFacility();
  return 0;
}

int CPageUserProperties::OnWizardNext()
{
  if (OnApply() != 0)
    return -1;
  CUserInfo& record = m_data.record;
  if (m_programmingPad->isChecked()) {
    // A level that already fits the ticked kind is kept, so passing through this page again does
    // not reset a finer choice. Only a level of another kind is replaced by the default.
    if (!IsProgrammerLevel(record.level))
      record.level = ulKeypadProgrammer;
    return CPageProgrammingCards::kDialogId;
  }
  if (m_programmingCard->isChecked()) {
    if (!IsMasterLevel(record.level))
      record.level = ulAddMaster;
    return CPageProgrammingCards::kDialogId;
  }
  // Levels up to ulNightLockOnlyUser are kept, so a night-only user stays one. A higher level,
  // left from a programming card or pad, falls back to ulNormalUser.
  if (m_userCard->isChecked() && record.level > ulNightLockOnlyUser)
    record.level = ulNormalUser;
  return 0;
}
