// The find progress dialog: runs the search on the current reader or on every reader,
// counts what is found and ends when the search has finished: 1 when it succeeded, 2
// otherwise. Cancel asks the API to stop and keeps the dialog until the search reports
// its end. Whatever may wait on the serial line (clearing the last results, the start, the
// search's state, its results, the cancel) runs on a worker, one call at a time; the search's
// reports that come meanwhile wait their turn.
#pragma once

#include "FindCriteria.h"

#include "gui/shell/automation/ProcessEventBase.h"

#include <QDialog>

#include <deque>
#include <memory>
#include <string>

class CBusyBar;
class QLabel;
class QPushButton;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
}  // namespace quarn::shell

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
  // While a worker asks the API (the start, the end's results, the cancel).
  bool IsWaitingForReaders() const;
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
  void Started(HRESULT hr, LONG readers, bool describe);
  // The next waiting step (an end reported, then a cancel) on the worker once it is free.
  void RunNext();
  void Finished(HRESULT result, bool ready, const CComPtr<ICollection>& results, LONG found);
  void Close();

  quarn::shell::AppContext& m_context;
  SearchCriteria m_criteria;
  CComPtr<IProximityReader> m_reader;
  CComPtr<ICollection> m_results;
  LONG m_found = 0;
  bool m_started = false;
  bool m_searching = false;
  bool m_finished = false;
  bool m_cancelling = false;
  bool m_rejecting = false;     // a cancel waits for the worker
  std::u16string m_readerName;  // the current reader's name as the program keeps it
  std::deque<HRESULT> m_ends;   // ends reported while the worker was busy
  std::unique_ptr<quarn::shell::CBackgroundCall> m_call;
  QLabel* m_description = nullptr;
  QLabel* m_status = nullptr;
  CBusyBar* m_busy = nullptr;
  QLabel* m_foundText = nullptr;
  QLabel* m_lastFound = nullptr;
  QPushButton* m_cancel = nullptr;
};

}  // namespace quarn::panes
