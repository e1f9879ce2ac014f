// What a wizard page shows of the readers, read on a worker each time the page is shown (a
// reader command may wait on the line). The read runs on the worker; what it returns runs
// afterwards on the GUI thread, as long as the page is still the active page. A page shown
// again while its read runs reads again once that read has ended, in place of its result. A
// page that goes leaves a running read to end on its own (its result is dropped), so the read
// must hold by value whatever it uses.
#pragma once

#include "gui/shell/base/BackgroundCall.h"

#include <functional>
#include <memory>

class CWizPageBase;

class CPageRead {
public:
  explicit CPageRead(CWizPageBase* page) : m_page(page) {}
  ~CPageRead();
  CPageRead(const CPageRead&) = delete;
  CPageRead& operator=(const CPageRead&) = delete;

  bool IsRunning() const { return m_call && m_call->IsRunning(); }
  // True when the page may start its read now. While a read runs it notes that the page asks
  // again and gives false: once that read ends, the reread given to Run runs instead.
  bool Begin();
  // Runs read on the worker and what it returns afterwards; without a worker (none could be
  // made) both run at once, from within the page's activation.
  void Run(quarn::shell::CBackgroundCall::Work read, std::function<void()> reread);

private:
  void Show(const quarn::shell::CBackgroundCall::Done& shown, const std::function<void()>& reread);

  CWizPageBase* m_page;
  std::unique_ptr<quarn::shell::CBackgroundCall> m_call;
  bool m_again = false;
};
