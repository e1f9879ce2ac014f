#include "PageScripts.h"

#include <QCoreApplication>
#include <QFile>

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace quarn::shell {

namespace {

// Pages are read on workers: the runner is loaded once, under the lock.
std::atomic<PageScriptRunner> g_runner{nullptr};
std::mutex g_loading;

// The module beside the program (the build tree), else in the installed module folder.
PageScriptRunner LoadRunner(QString* why)
{
  const QString folder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
  *why = QStringLiteral("libQuarnPageScripts.so was not found");
  for (const QString& path : {folder + QStringLiteral("libQuarnPageScripts.so"),
                              folder + QStringLiteral(QUARN_PAGE_SCRIPTS_DIR "/libQuarnPageScripts.so")})
    if (QFile::exists(path) && LoadPageScriptModule(path, why))
      return g_runner.load();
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
  PageScriptRunner runner = g_runner.load();
  if (!runner) {
    std::lock_guard<std::mutex> lock(g_loading);
    static QString loadFailure;  // tried once: the reason stays for every later page
    runner = g_runner.load();
    if (!runner && loadFailure.isEmpty())
      runner = LoadRunner(&loadFailure);
    if (!runner) {
      // The page is shown without what its scripts would have written.
      outcome.page = html;
      outcome.errors.append(QStringLiteral("The page's scripts cannot run: ") + loadFailure);
      return outcome;
    }
  }
  runner(external, loader, html, &outcome.page, &outcome.errors);
  return outcome;
}

}  // namespace quarn::shell
