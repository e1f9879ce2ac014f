// Password hashing and checking away from the GUI thread. An Argon2id hash takes a few hundred
// milliseconds on purpose; a dialog hands it to a worker (CBackgroundCall) and stays
// responsive. While the work runs the window's input controls are disabled, the window shows
// the busy cursor and the note label the dialog gave, and a second submit is refused (the
// calls answer false). The clear password lives only in the work and is wiped after it.
#pragma once

#include "LogonAccount.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>

class QLabel;
class QWidget;

namespace quarn::shell {

class CBackgroundCall;

class CPasswordWork {
public:
  // window: the dialog whose input waits; note: shown while the work runs (may be null).
  CPasswordWork(QWidget* window, QLabel* note);
  // A running work goes on without its window; its result is dropped.
  ~CPasswordWork();
  CPasswordWork(const CPasswordWork&) = delete;
  CPasswordWork& operator=(const CPasswordWork&) = delete;

  bool IsRunning() const;

  // Checks the password against the account (CLogonAccount::CheckPassword); then done with
  // the result. False (nothing started) while a work runs or no worker could be made.
  bool Check(const CLogonAccount& account, std::u16string password, std::function<void(bool correct)> done);
  // Sets the password of a copy of the account (CLogonAccount::SetPassword, which hashes it);
  // then done with that copy and whether the hash was made. False as Check.
  bool SetPassword(const CLogonAccount& account, std::u16string password, bool mustChange,
                   std::function<void(CLogonAccount& account, bool hashed)> done);

private:
  // Runs work on the worker with the window busy; then done on the GUI thread, not busy.
  bool Start(std::function<std::function<void()>()> work);
  void SetBusy(bool busy);

  QPointer<QWidget> m_window;
  QPointer<QLabel> m_note;
  std::unique_ptr<CBackgroundCall> m_call;
  std::vector<QPointer<QWidget>> m_disabled;  // the controls the work disabled
};

}  // namespace quarn::shell
