// The find progress dialog: runs the search on the current reader or on every reader,
// counts what is found and ends when the search has finished: 1 when it succeeded, 2
// otherwise. Cancel asks the API to stop and keeps the dialog until the search reports
// its end.
#pragma once

#include "FindCriteria.h"

#include "gui/shell/automation/ProcessEventBase.h"

#include <QDialog>

class CBusyBar;
class QLabel;
class QPushButton;

namespace quarn::shell {
class AppContext;
}

namespace quarn::panes {

class CFindProgressDlg : public QDialog, public quarn::shell::CProcessEventBase {
  Q_OBJECT
public:
  CFindProgressDlg(quarn::shell::AppContext& context, const SearchCriteria& criteria, QWidget* parent = nullptr);
  ~CFindProgressDlg() override;

  HRESULT OnProcessStarted(EProcessType type, IDispatch* source) override;
  HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info) override;
  HRESULT OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result) override;

  // Starts the search (the dialog does it once it is shown).
  void StartSearch();
  bool IsCancelling() const { return m_cancelling; }
  LONG FoundCount() const { return m_found; }
  ICollection* Results() const { return m_results; }
  QLabel* DescriptionLabel() const { return m_description; }
  QLabel* StatusLabel() const { return m_status; }
  QLabel* FoundLabel() const { return m_foundText; }
  QLabel* LastFoundLabel() const { return m_lastFound; }
  QPushButton* CancelButton() const { return m_cancel; }

public slots:
  void reject() override;

protected:
  void showEvent(QShowEvent* event) override;

private:
  bool AllReaders() const { return (m_criteria.flags & sfSearchAllReaders) != 0; }
  void End(int result);
  void ShowMessage(UINT textId, int icon, LONG number);

  quarn::shell::AppContext& m_context;
  SearchCriteria m_criteria;
  CComPtr<IProximityReader> m_reader;
  CComPtr<ICollection> m_results;
  LONG m_found = 0;
  bool m_started = false;
  bool m_searching = false;
  bool m_finished = false;
  bool m_cancelling = false;
  QLabel* m_description = nullptr;
  QLabel* m_status = nullptr;
  CBusyBar* m_busy = nullptr;
  QLabel* m_foundText = nullptr;
  QLabel* m_lastFound = nullptr;
  QPushButton* m_cancel = nullptr;
};

}  // namespace quarn::panes
