/*
 * Takes a password and a copy of the account onto a worker and brings the answer back to the
 * dialog. Check and SetPassword each build a work function that does the slow hashing, wipes the
 * password and returns a second function holding the answer; Start runs the first on the worker
 * and the second once the input is enabled again. m_disabled carries the controls from the busy
 * step to the idle one.
 */
#include "PasswordWork.h"

#include "BackgroundCall.h"

#include "platform/secrets/Secrets.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <utility>

namespace quarn::shell {

namespace {

// Overwrites the clear password once the work is done with it.
void Wipe(std::u16string& password)
{
  quarn::platform::WipeSecret(password.data(), password.size() * sizeof(char16_t));
  password.clear();
}

}  // namespace

CPasswordWork::CPasswordWork(QWidget* window, QLabel* note)
  : m_window(window), m_note(note), m_call(std::make_unique<CBackgroundCall>())
{
  if (m_note)
    m_note->hide();
}

CPasswordWork::~CPasswordWork()
{
  CBackgroundCall::Leave(std::move(m_call));
}

bool CPasswordWork::IsRunning() const
{
  return m_call && m_call->IsRunning();
}

bool CPasswordWork::Check(const CLogonAccount& account, std::u16string password, std::function<void(bool)> done)
{
  return Start([account, password = std::move(password), done = std::move(done)]() mutable -> std::function<void()> {
    const bool correct = account.CheckPassword(password);
    Wipe(password);
    return [done, correct] { done(correct); };
  });
}

bool CPasswordWork::SetPassword(const CLogonAccount& account, std::u16string password, bool mustChange,
                                std::function<void(CLogonAccount&, bool)> done)
{
  return Start(
      [account, password = std::move(password), mustChange, done = std::move(done)]() mutable -> std::function<void()> {
        // Shared ownership lets the result function be copied, as std::function requires, while
        // each copy still hands done the one changed account.
        auto changed = std::make_shared<CLogonAccount>(account);
        const bool hashed = changed->SetPassword(password, mustChange);
        Wipe(password);
        return [done, changed, hashed] { done(*changed, hashed); };
      });
}

bool CPasswordWork::Start(std::function<std::function<void()>()> work)
{
  if (!m_call || m_call->IsRunning())
    return false;
  const bool started = m_call->Start([this, work = std::move(work)]() -> CBackgroundCall::Done {
    std::function<void()> result = work();
    // Runs only while this object lives (a left call drops it).
    return [this, result] {
      // Enabling the input first lets done meet a usable dialog, and nothing here touches this
      // object after result().
      SetBusy(false);
      result();
    };
  });
  // A refused start leaves the window as it is, so no control is disabled without a result to
  // enable it.
  if (started)
    SetBusy(true);
  return started;
}

void CPasswordWork::SetBusy(bool busy)
{
  if (m_note)
    m_note->setVisible(busy);
  if (!m_window)
    return;
  if (busy) {
    m_disabled.clear();
    for (QWidget* control : m_window->findChildren<QWidget*>()) {
      const bool input = qobject_cast<QLineEdit*>(control) || qobject_cast<QAbstractButton*>(control) ||
                         qobject_cast<QComboBox*>(control);
      // Controls that are already disabled are not noted, so a button the dialog had disabled
      // itself stays disabled afterwards.
      if (input && control->isEnabled()) {
        m_disabled.emplace_back(control);
        control->setEnabled(false);
      }
    }
    m_window->setCursor(Qt::BusyCursor);
    return;
  }
  // A control deleted during the work leaves a null QPointer and is skipped.
  for (const QPointer<QWidget>& control : m_disabled)
    if (control)
      control->setEnabled(true);
  m_disabled.clear();
  m_window->unsetCursor();
}

}  // namespace quarn::shell
