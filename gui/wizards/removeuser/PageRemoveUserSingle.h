/*
 * Declares the page that takes a single card by hand. Its field pointers are null until
 * OnInitPage, which is why Validate tests m_cardType before posting buttons.
 */
#pragma once

#include "RemoveUserData.h"
#include "gui/wizards/CardTypeBaseDlg.h"

class QComboBox;
class QLineEdit;

class CPageRemoveUserSingle : public CCardTypeBaseDlg {
  Q_OBJECT
public:
  static constexpr int kDialogId = 435;
  explicit CPageRemoveUserSingle(RemoveUserData& data);
  int OnSetActive() override;
  int OnApply() override;

protected:
  void OnInitPage() override;

private:
  bool IsValid();
  void Validate();

  RemoveUserData& m_data;
  QComboBox* m_cardType = nullptr;
  QLineEdit* m_facility = nullptr;
  QLineEdit* m_number = nullptr;
};
