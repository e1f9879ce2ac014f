// A program that links the page scripts bridge in runs it directly, without the module.
#include "PageScripts.h"

extern "C" void QuarnRunPageScripts(IDispatch* external, const quarn::shell::PageScriptLoader& loader,
                                    const QString& html, QString* page, QStringList* errors);

namespace {

const bool g_linked = (quarn::shell::SetPageScriptRunner(&QuarnRunPageScripts), true);

}  // namespace
