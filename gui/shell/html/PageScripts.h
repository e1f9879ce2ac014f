// RunPageScripts: runs a page's scripts (CScriptBridge) and gives the page they wrote.
// The bridge and its script engine live in a module the program loads the first time a
// page is shown (libQuarnPageScripts.so beside the program, or in the installed module
// folder), so the program starts without the engine. Programs that link the bridge in set
// it with SetPageScriptRunner (the linked-in bridge does so itself).
#pragma once

#include "platform/com/Com.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace quarn::shell {

// Loads the text of a script named by a src attribute; empty when it may not be loaded.
using PageScriptLoader = std::function<QString(const QString& src)>;

// The module's entry (QuarnRunPageScripts): the page in html with each script replaced by
// what it wrote into *page, the scripts' errors appended to *errors.
using PageScriptRunner = void (*)(IDispatch* external, const PageScriptLoader& loader, const QString& html,
                                  QString* page, QStringList* errors);
void SetPageScriptRunner(PageScriptRunner runner);
// Loads the module at path and runs the pages' scripts with it from now on; false, with the
// reason in *why, when it cannot be loaded or is not the module.
bool LoadPageScriptModule(const QString& path, QString* why);

struct PageScriptOutcome {
  QString page;
  QStringList errors;  // includes why the scripts could not run at all
};
PageScriptOutcome RunPageScripts(IDispatch* external, const PageScriptLoader& loader, const QString& html);

}  // namespace quarn::shell
