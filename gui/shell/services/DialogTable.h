// CDialogTable: the dialog launcher of the program. The layers that own wizards and dialogs
// plug one function per dialog id in. A request for a dialog nobody plugged in is a wiring
// fault of the program: it answers -1 and is reported (logged, and to the handler a test
// sets), never passed over in silence. The dialogs of a layer loaded late come from a
// loader that the first such request runs, once.
#pragma once

#include "DialogLauncher.h"

#include <QtGlobal>

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace quarn::shell {

class CDialogTable : public IDialogLauncher {
public:
  using Runner = std::function<int(QWidget* owner, const DialogRequest& request)>;
  using MissingHandler = std::function<void(DialogId id)>;
  using Loader = std::function<void()>;

  void Plug(DialogId id, Runner runner) { m_runners[id] = std::move(runner); }
  bool IsPlugged(DialogId id) const { return m_runners.count(id) != 0; }
  // The dialog ids nobody plugged in, in id order.
  std::vector<DialogId> Unplugged() const
  {
    std::vector<DialogId> missing;
    for (int id = 0; id < static_cast<int>(DialogId::Count); ++id)
      if (!IsPlugged(static_cast<DialogId>(id)))
        missing.push_back(static_cast<DialogId>(id));
    return missing;
  }
  // Called (besides the log line) for every request of a dialog that is not plugged in.
  void SetMissingHandler(MissingHandler handler) { m_missing = std::move(handler); }
  // Runs the first time a dialog is asked for that nobody plugged in yet (it may plug it in).
  void SetLoader(Loader loader) { m_loader = std::move(loader); }

  int Run(QWidget* owner, const DialogRequest& request) override
  {
    auto it = m_runners.find(request.id);
    if (it == m_runners.end() && m_loader) {
      std::exchange(m_loader, nullptr)();
      it = m_runners.find(request.id);
    }
    if (it != m_runners.end())
      return it->second(owner, request);
    qCritical("Quarn: no dialog is plugged in for dialog id %d", static_cast<int>(request.id));
    if (m_missing)
      m_missing(request.id);
    return -1;
  }

private:
  std::map<DialogId, Runner> m_runners;
  MissingHandler m_missing;
  Loader m_loader;
};

}  // namespace quarn::shell
