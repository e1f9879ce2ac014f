/*
 * Ties a page's card type, facility and number fields to a CCardTypeBase and shows entry faults in
 * a label. InitCardType has to run first, since the check and the saving of the facility go
 * through that object.
 */
#include "CardTypeBaseDlg.h"

#include "WizardTextIds.h"

#include "gui/controls/CardTypeBase.h"
#include "gui/shell/base/ResourceText.h"

#include <QLabel>
#include <QLineEdit>

using namespace quarn::wizards::text;

namespace {

// Texts of the card types: 3000 + type.

}  // namespace

CCardTypeBaseDlg::CCardTypeBaseDlg(int dialogId, CWizardValueStore* store, QWidget* parent)
  : CWizPageBase(dialogId, store, parent)
{
}

void CCardTypeBaseDlg::InitCardType(QComboBox* cardType, QLineEdit* facility, QLineEdit* cardNumber)
{
  // A second call replaces the helper but keeps the note label, so a layout that holds the label
  // stays intact.
  delete m_cardType;
  m_cardType = new CCardTypeBase(cardType, facility, cardNumber, this);
  m_cardType->Init([](int type) { return quarn::shell::ResourceString(kCardTypeBase + static_cast<UINT>(type)); });
  if (!m_entryNote) {
    m_entryNote = new QLabel(this);
    m_entryNote->setObjectName(QStringLiteral("cardEntryFault"));
    m_entryNote->setWordWrap(true);
    m_entryNote->hide();
  }
  m_cardNumber = cardNumber;
}

UINT CCardTypeBaseDlg::CardEntryMessageId(const CCardTypeBase::EntryFault& fault)
{
  switch (fault.field) {
  case CCardTypeBase::EntryFault::CardNumber:
    return kBadCardNumber;
  case CCardTypeBase::EntryFault::FacilityCode:
    return kBadFacilityCode;
  case CCardTypeBase::EntryFault::CardType:
    return kBadCardType;
  default:
    return 0;
  }
}

// The card number and facility texts take the fault's maximum as an argument, the card type text
// does not. No fault gives an empty string.
QString CCardTypeBaseDlg::CardEntryMessage(const CCardTypeBase::EntryFault& fault)
{
  const UINT id = CardEntryMessageId(fault);
  if (id == kBadCardType)
    return quarn::shell::ResourceString(id);
  return id ? quarn::shell::ResourceString(id, fault.maximum) : QString();
}

// An empty number hides the note but still returns false, so callers such as
// CPageUserProperties::Validate keep Next disabled.
bool CCardTypeBaseDlg::CheckCardEntry()
{
  if (!m_cardType)
    return false;
  const CCardTypeBase::EntryFault fault = m_cardType->CheckEntry();
  if (m_entryNote) {
    // An empty card number is not yet a mistake: the page only waits for it.
    const bool waiting = fault.field == CCardTypeBase::EntryFault::CardNumber &&
                         m_cardNumber->text().trimmed().isEmpty();
    m_entryNote->setText(CardEntryMessage(fault));
    m_entryNote->setVisible(fault && !waiting);
  }
  return !fault;
}

bool CCardTypeBaseDlg::SaveLastFacility()
{
  return m_cardType && m_cardType->SaveLastFacility();
}
