/*
 * Finds a shared library, loads it into the process and calls its entry to plug more windows into
 * a running program. Load() leaves its outcome in m_entry and m_failure, and Wire() goes through
 * Load() itself, so an earlier Load() only brings the cost forward.
 */
#include "WindowsModule.h"

#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/startup/WTLApplication.h"
#include "gui/shell/TextIds.h"

#include <QCoreApplication>
#include <QFile>

#include <dlfcn.h>

#include <utility>

namespace quarn::app {

CWindowsModule::CWindowsModule()
  : CWindowsModule({QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kWindowsModuleFile),
                    QCoreApplication::applicationDirPath() + QStringLiteral("/" QUARN_WINDOWS_MODULE_DIR "/") +
                        QLatin1String(kWindowsModuleFile)})
{
}

CWindowsModule::CWindowsModule(QStringList candidates) : m_candidates(std::move(candidates)) {}

bool CWindowsModule::Load()
{
  // m_tried is set before the work starts, so a failed attempt is not repeated: m_entry stays null
  // and a later call returns false with the first m_failure.
  if (std::exchange(m_tried, true))
    return m_entry != nullptr;
  QString path;
  // Only the first existing file is tried; if it fails to load, the search does not go on to the
  // next candidate.
  for (const QString& candidate : std::as_const(m_candidates)) {
    if (QFile::exists(candidate)) {
      path = candidate;
      break;
    }
  }
  if (path.isEmpty()) {
    m_failure = QLatin1String(kWindowsModuleFile) + QStringLiteral(" was not found (looked for ") +
                m_candidates.join(QStringLiteral(", ")) + QLatin1Char(')');
    return false;
  }
  // Every symbol is bound now: a module from another build fails here, not in a later call.
  void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    m_failure = QString::fromLocal8Bit(::dlerror());
    return false;
  }
  m_entry = reinterpret_cast<WireWindowsEntry>(::dlsym(module, kWireWindowsEntryName));
  if (!m_entry) {
    m_failure = path + QStringLiteral(": not the program's windows module");
    ::dlclose(module);
    return false;
  }
  // The handle is dropped without dlclose, which keeps the module mapped and m_entry callable.
  return true;
}

bool CWindowsModule::Wire(quarn::shell::CWTLApplication& program)
{
  if (!Load()) {
    qCritical("Quarn: the windows cannot be loaded: %s", qPrintable(m_failure));
    if (quarn::shell::IMessageBoxService* messages = program.Context().messageBox)
      quarn::shell::ShowResourceMessage(*messages, nullptr, quarn::shell::text::kCannotLoadWindows,
                                        quarn::shell::MessageIcon::Error, quarn::shell::MessageButtons::Ok,
                                        m_failure.toStdU16String());
    return false;
  }
  // Loading happens once, but the entry runs on each call that gets here.
  m_entry(&program);
  return true;
}

}  // namespace quarn::app
