// A wizard page that runs one job over several readers, one row of the progress list per
// reader: idle it asks for Next; Next (or Finish) starts the job after the click has been
// handled, with the wizard buttons off and the sheet's Cancel and close forbidden until
// the job ends with EndWork. Once done (nothing to run), Next passes without a run.
// Derived pages make the list's columns, add one row per reader and drive each row.
#pragma once

#include "WizPageBase.h"

#include "platform/base/Types.h"

class CProgressListViewCtrl;
class QLabel;
class QStandardItemModel;

class CPageProgressMultiple : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 432;

  // Texts by id: the page title, the header title and the header subtitle.
  CPageProgressMultiple(CWizardValueStore* store, UINT titleId, UINT headerTitleId, UINT headerSubTitleId,
                        QWidget* parent = nullptr);

  int OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardFinish() override { return OnWizardNext(); }

  bool IsDone() const { return m_done; }

protected:
  void OnInitPage() override;

  void SetDone(bool done) { m_done = done; }
  // The list of readers and its rows; the status line.
  CProgressListViewCtrl* List() const { return m_list; }
  QStandardItemModel* Rows() const { return m_rows; }
  QLabel* StatusText() const { return m_status; }

private:
  QString m_title;
  bool m_done = false;
  CProgressListViewCtrl* m_list = nullptr;
  QStandardItemModel* m_rows = nullptr;
  QLabel* m_status = nullptr;
};
