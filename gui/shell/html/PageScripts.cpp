#include "PageScripts.h"

#include <QCoreApplication>
#include <QFile>

#include <dlfcn.h>

namespace quarn::shell {

namespace {

PageScriptRunner g_runner = nullptr;

// The module beside the program (the build tree), else in the installed module folder.
PageScriptRunner LoadRunner(QString* why)
{
  const QString folder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
  *why = QStringLiteral("libQuarnPageScripts.so was not found");
  for (const QString& path : {folder + QStringLiteral("libQuarnPageScripts.so"),
                              folder + QStringLiteral(QUARN_PAGE_SCRIPTS_DIR "/libQuarnPageScripts.so")})
    if (QFile::exists(path) && LoadPageScriptModule(path, why))
      return g_runner;
  return nullptr;
}

}  // namespace

void SetPageScriptRunner(PageScriptRunner runner)
{
  g_runner = runner;
}

bool LoadPageScriptModule(const QString& path, QString* why)
{
  void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    *why = QString::fromLocal8Bit(::dlerror());
    return false;
  }
  auto runner = reinterpret_cast<PageScriptRunner>(::dlsym(module, "QuarnRunPageScripts"));
  if (!runner) {
    *why = path + QStringLiteral(": not the page scripts module");
    ::dlclose(module);
    return false;
  }
  g_runner = runner;  // the module stays loaded for the rest of the run
  return true;
}

PageScriptOutcome RunPageScripts(IDispatch* external, const PageScriptLoader& loader, const QString& html)
{
  PageScriptOutcome outcome;
  static QString loadFailure;
  if (!g_runner && loadFailure.isEmpty())
    g_runner = LoadRunner(&loadFailure);
  if (!g_runner) {
    // The page is shown without what its scripts would have written.
    outcome.page = html;
    outcome.errors.append(QStringLiteral("The page's scripts cannot run: ") + loadFailure);
    return outcome;
  }
  g_runner(external, loader, html, &outcome.page, &outcome.errors);
  return outcome;
}

}  // namespace quarn::shell
