// The base of the pages that take a card: the card-type list, the facility-code field and
// the card-number field, which the derived page builds and binds in its OnInitPage. The
// list offers the card types by their texts; the fields follow the chosen type.
#pragma once

#include "WizPageBase.h"

class CCardTypeBase;
class QComboBox;
class QLineEdit;

class CCardTypeBaseDlg : public CWizPageBase {
  Q_OBJECT
public:
  explicit CCardTypeBaseDlg(int dialogId, CWizardValueStore* store = nullptr, QWidget* parent = nullptr);

protected:
  // Binds the three controls and selects the first card type.
  void InitCardType(QComboBox* cardType, QLineEdit* facility, QLineEdit* cardNumber);
  // Null until InitCardType.
  CCardTypeBase* CardType() const { return m_cardType; }
  // Remembers the facility code for the chosen type (the pages call it when left).
  bool SaveLastFacility();

private:
  CCardTypeBase* m_cardType = nullptr;
};
