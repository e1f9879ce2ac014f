// A wizard page that runs one job with one bar: idle it asks for Next; Next (or Finish)
// starts the job after the click has been handled, with the wizard buttons off and the
// sheet's Cancel and close forbidden until the job ends with EndWork. The bar is a plain
// progress bar the job drives, or a busy bar that moves while the job runs.
#pragma once

#include "WizPageBase.h"

#include "platform/base/Types.h"

class CBusyBar;
class QLabel;
class QProgressBar;

class CPageProgress : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 431;

  // Texts by id: the page title, the header title and the header subtitle.
  CPageProgress(UINT titleId, UINT headerTitleId, UINT headerSubTitleId, bool busyBar,
                CWizardValueStore* store = nullptr, QWidget* parent = nullptr);

  int OnSetActive() override;
  int OnKillActive() override;
  int OnWizardNext() override;
  int OnWizardFinish() override { return OnWizardNext(); }

protected:
  void OnInitPage() override;

  // The job's controls: the status line, the free text under the bar, and the bar
  // (ProgressBar without the busy bar, BusyBar with it).
  QLabel* StatusText() const { return m_status; }
  QLabel* FreeText() const { return m_free; }
  QProgressBar* ProgressBar() const { return m_bar; }
  CBusyBar* BusyBar() const { return m_busy; }
  // A busy-bar page whose job learns its progress: the busy bar stops and a plain bar
  // takes its place (and stays for the rest of the run); ProgressBar() gives it after.
  void UsePlainBar();

private:
  void ShowBar(bool show);

  QString m_title;
  bool m_busyBar;
  bool m_plainBar = false;  // the plain bar has taken the busy bar's place
  QLabel* m_status = nullptr;
  QLabel* m_free = nullptr;
  QProgressBar* m_bar = nullptr;
  CBusyBar* m_busy = nullptr;
};
