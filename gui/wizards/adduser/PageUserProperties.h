/*
 * Wizard page for a card's identity and kind. The widget pointers stay null until OnInitPage
 * creates them, which is why Validate tests for the card type box first.
 */
#pragma once

#include "AddUserData.h"
#include "gui/wizards/CardTypeBaseDlg.h"

class CNoteCtrl;
class QComboBox;
class QLineEdit;
class QRadioButton;

class CPageUserProperties : public CCardTypeBaseDlg {
  Q_OBJECT
public:
  static constexpr int kDialogId = 424;
  explicit CPageUserProperties(AddUserData& data);
  int OnSetActive() override;
  int OnWizardNext() override;
  int OnApply() override;

protected:
  void OnInitPage() override;

private:
  // Enables the kind radios for the card, and Next when the card is valid.
  void Validate();
  // Names in the note the chained records whose name differs from this record's.
  void ShowDoubleNames();

  AddUserData& m_data;
  QComboBox* m_cardType = nullptr;
  QLineEdit* m_facility = nullptr;
  QLineEdit* m_number = nullptr;
  QLineEdit* m_name = nullptr;
  QRadioButton* m_userCard = nullptr;
  QRadioButton* m_programmingCard = nullptr;
  QRadioButton* m_programmingPad = nullptr;
  CNoteCtrl* m_note = nullptr;
};
