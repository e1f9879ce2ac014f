// The base of the pages that take a card: the card-type list, the facility-code field and
// the card-number field, which the derived page builds and binds in its OnInitPage. The
// list offers the card types by their texts; the fields follow the chosen type.
#pragma once

#include "WizPageBase.h"

#include "gui/controls/CardTypeBase.h"

class QComboBox;
class QLabel;
class QLineEdit;

class CCardTypeBaseDlg : public CWizPageBase {
  Q_OBJECT
public:
  explicit CCardTypeBaseDlg(int dialogId, CWizardValueStore* store = nullptr, QWidget* parent = nullptr);

  // What the operator is told about a wrong card entry (the field and its range): the text
  // id, and the text; 0 and an empty text for a sound entry.
  static UINT CardEntryMessageId(const CCardTypeBase::EntryFault& fault);
  static QString CardEntryMessage(const CCardTypeBase::EntryFault& fault);

protected:
  // Binds the three controls and selects the first card type.
  void InitCardType(QComboBox* cardType, QLineEdit* facility, QLineEdit* cardNumber);
  // Null until InitCardType.
  CCardTypeBase* CardType() const { return m_cardType; }
  // Remembers the facility code for the chosen type (the pages call it when left).
  bool SaveLastFacility();
  // Checks the card entry and shows what is wrong in the note below the fields (hidden while
  // the entry is sound or nothing is typed yet); true for a sound entry.
  bool CheckCardEntry();
  // The note, made by InitCardType; the page puts it into its layout.
  QLabel* CardEntryNote() const { return m_entryNote; }

private:
  CCardTypeBase* m_cardType = nullptr;
  QLabel* m_entryNote = nullptr;
  QLineEdit* m_cardNumber = nullptr;
};
