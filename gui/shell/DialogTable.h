// CDialogTable: the dialog launcher of the program. The layers that own wizards and dialogs
// plug one function per dialog id in; a dialog nobody plugged in answers -1.
#pragma once

#include "DialogLauncher.h"

#include <functional>
#include <map>

namespace quarn::shell {

class CDialogTable : public IDialogLauncher {
public:
  using Runner = std::function<int(QWidget* owner, const DialogRequest& request)>;
  void Plug(DialogId id, Runner runner) { m_runners[id] = std::move(runner); }

  int Run(QWidget* owner, const DialogRequest& request) override
  {
    auto it = m_runners.find(request.id);
    return it == m_runners.end() ? -1 : it->second(owner, request);
  }

private:
  std::map<DialogId, Runner> m_runners;
};

}  // namespace quarn::shell
