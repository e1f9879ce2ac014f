/*
 * Asks for one card and writes it into the wizard's first record. OnSetActive empties that record
 * and drops those linked after it, each change of a field runs Validate to decide whether Next is
 * offered, and OnApply copies the entry into the record for the later pages.
 */
#include "PageRemoveUserSingle.h"

#include "gui/wizards/WizardTextIds.h"

#include "RemoveUserShared.h"
#include "gui/wizards/PropertySheetEx.h"

#include "DialogText.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/UserInfo.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;

namespace {

constexpr int kFieldChars = 24;

}  // namespace

CPageRemoveUserSingle::CPageRemoveUserSingle(RemoveUserData& data) : CCardTypeBaseDlg(kDialogId), m_data(data)
{
  SetHeaderTitle(ResourceString(kRemoveUserTitleCard));
  SetHeaderSubTitle(ResourceString(kRemoveUserSubTitleCard));
  setWindowTitle(DialogText(kDialogId, 0));
}

void CPageRemoveUserSingle::OnInitPage()
{
  m_cardType = new QComboBox(this);
  m_cardType->setObjectName(QStringLiteral("cardType"));
  m_facility = new QLineEdit(this);
  m_facility->setObjectName(QStringLiteral("facilityCode"));
  m_number = new QLineEdit(this);
  m_number->setObjectName(QStringLiteral("cardNumber"));
  auto* form = new QFormLayout(this);
  form->addRow(DialogText(kDialogId, 1453), m_cardType);
  form->addRow(DialogText(kDialogId, 1451), m_facility);
  form->addRow(DialogText(kDialogId, 1452), m_number);
  InitCardType(m_cardType, m_facility, m_number);
  form->addRow(CardEntryNote());
  // Connected after InitCardType, so that changes it makes to the fields do not reach Validate.
  connect(m_facility, &QLineEdit::textChanged, this, &CPageRemoveUserSingle::Validate);
  connect(m_number, &QLineEdit::textChanged, this, &CPageRemoveUserSingle::Validate);
  connect(m_cardType, &QComboBox::currentIndexChanged, this, &CPageRemoveUserSingle::Validate);
}

int CPageRemoveUserSingle::OnSetActive()
{
  // A further card keeps the type and facility code on the form and empties only the number. The
  // flag is lowered at once, so coming back with Back later leaves the number in place.
  if (m_data.repeat) {
    m_data.repeat = false;
    m_number->clear();
  }
  m_data.records.Clear();
  m_data.records.next.reset();
  Validate();
  CardType()->OnCardTypeChanged();
  return 0;
}

bool CPageRemoveUserSingle::IsValid()
{
  return CheckCardEntry();
}

void CPageRemoveUserSingle::Validate()
{
  if (m_cardType)
    PostWizardButtons(IsValid() ? kBackNext : CPropertySheetEx::PSWIZB_BACK);
}

int CPageRemoveUserSingle::OnApply()
{
  // Checked again here, so an incomplete entry keeps the page open and the record untouched.
  if (!IsValid())
    return CPropertySheetEx::PSNRET_INVALID_NOCHANGEPAGE;
  CUserInfo& record = m_data.records;
  // A negative selected type is stored as 0.
  record.cardType = static_cast<ECardType>(std::max(0, CardType()->SelectedType()));
  // Trimmed first and cut afterwards, so blanks around the entry do not use up the 24 characters.
  record.facilityCode = m_facility->text().trimmed().left(kFieldChars).toStdU16String();
  record.cardNumber = m_number->text().trimmed().left(kFieldChars).toStdU16String();
  record.name.clear();
  SaveLastFacility();
  return 0;
}
