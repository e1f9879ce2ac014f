// The page scripts module's entry (see PageScripts.h).
#include "PageScripts.h"
#include "ScriptBridge.h"

// Runs one page's scripts in a bridge that lives for this call only, hands back the rewritten page
// and adds the script errors to the caller's list.
extern "C" Q_DECL_EXPORT void QuarnRunPageScripts(IDispatch* external, const quarn::shell::PageScriptLoader& loader,
                                                  const QString& html, QString* page, QStringList* errors)
{
  quarn::shell::CScriptBridge bridge(external, loader);
  *page = bridge.Run(html);
  errors->append(bridge.Errors());
}
