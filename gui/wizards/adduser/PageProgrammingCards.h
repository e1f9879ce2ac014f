/*
 * Wizard page for records with a card level, built around a combo box and a label. It works on the
 * wizard's shared AddUserData by reference, so that object must outlive it.
 */
#pragma once

#include "AddUserData.h"
#include "gui/wizards/WizPageBase.h"

class QComboBox;
class QLabel;

class CPageProgrammingCards : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 423;
  explicit CPageProgrammingCards(AddUserData& data);
  int OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  int OnApply() override;

protected:
  void OnInitPage() override;

private:
  void ShowDescription();

  AddUserData& m_data;
  QComboBox* m_levels = nullptr;
  QLabel* m_description = nullptr;
};
