// The fixture's scripted message box with an action run while a box of one text id is up: in
// the program a modal box runs the event loop, so the operator's view can change under it
// (a queued reader view change, an automation call, a log-off) before the box is answered.
#pragma once

#include "FakeServices.h"

#include <functional>
#include <utility>
#include <vector>

namespace quarn::test {

class MessageBoxAction : public quarn::shell::IMessageBoxService {
public:
  explicit MessageBoxAction(FakeMessageBox& script) : m_script(script) {}

  // The text ids of a script, in order: the boxes a test expects to have been shown.
  static std::vector<UINT> IdsOf(const std::vector<FakeMessageBox::Scripted>& script)
  {
    std::vector<UINT> ids;
    for (const FakeMessageBox::Scripted& scripted : script)
      ids.push_back(scripted.textId);
    return ids;
  }

  // Runs action once, when the next box of textId is shown, before its scripted answer.
  void While(UINT textId, std::function<void()> action)
  {
    m_textId = textId;
    m_action = std::move(action);
  }

  quarn::shell::MessageAnswer Show(QWidget* owner, UINT textId, const QString& text, quarn::shell::MessageIcon icon,
                                   quarn::shell::MessageButtons buttons, const QString& caption) override
  {
    if (m_action && textId == m_textId)
      std::exchange(m_action, nullptr)();
    return m_script.Show(owner, textId, text, icon, buttons, caption);
  }

private:
  FakeMessageBox& m_script;
  UINT m_textId = 0;
  std::function<void()> m_action;
};

}  // namespace quarn::test
