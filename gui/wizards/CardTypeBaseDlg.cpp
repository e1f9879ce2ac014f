#include "CardTypeBaseDlg.h"

#include "gui/controls/CardTypeBase.h"
#include "gui/shell/base/ResourceText.h"

namespace {

// Texts of the card types: 3000 + type.
constexpr UINT kCardTypeTexts = 3000;

}  // namespace

CCardTypeBaseDlg::CCardTypeBaseDlg(int dialogId, CWizardValueStore* store, QWidget* parent)
  : CWizPageBase(dialogId, store, parent)
{
}

void CCardTypeBaseDlg::InitCardType(QComboBox* cardType, QLineEdit* facility, QLineEdit* cardNumber)
{
  delete m_cardType;
  m_cardType = new CCardTypeBase(cardType, facility, cardNumber, this);
  m_cardType->Init([](int type) { return quarn::shell::ResourceString(kCardTypeTexts + static_cast<UINT>(type)); });
}

bool CCardTypeBaseDlg::SaveLastFacility()
{
  return m_cardType && m_cardType->SaveLastFacility();
}
