/*
 * Declares the last page, which reads the job's results from the shared record and may start
 * another round.
 */
#pragma once

#include "AddUserData.h"
#include "gui/wizards/WizPageBase.h"

class QCheckBox;
class QLabel;
class QStandardItemModel;
class QTreeView;

class CPageAddUserFinish : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 422;
  explicit CPageAddUserFinish(AddUserData& data);
  int OnSetActive() override;
  int OnWizardFinish() override;

protected:
  void OnInitPage() override;

private:
  AddUserData& m_data;
  /* The widgets and the model are created in OnInitPage with the page as parent, and are null
     before that. */
  QStandardItemModel* m_rows = nullptr;
  QTreeView* m_list = nullptr;
  QLabel* m_summary = nullptr;
  QCheckBox* m_addAnother = nullptr;
};
