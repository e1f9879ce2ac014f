/*
 * Declares the page that lists several holders; it borrows the wizard's data, and its row model is
 * null until OnInitPage.
 */
#pragma once

#include "RemoveUserData.h"
#include "gui/wizards/WizPageBase.h"

class QStandardItemModel;

class CPageRemoveUserMultiple : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 434;
  explicit CPageRemoveUserMultiple(RemoveUserData& data);
  int OnSetActive() override;

protected:
  void OnInitPage() override;

private:
  RemoveUserData& m_data;
  QStandardItemModel* m_rows = nullptr;
};
