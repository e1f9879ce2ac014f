// Save As of the users pane: card holders (the argument: how many) listed in the pane and
// saved as a CSV file, from the dialog's answer until the file is written and the pane's
// command ended, against the same export written in one step on the GUI thread in the same
// run (what Save As did before it went to the command's worker).
//
// Counters: baseline_ms (the one step), ratio (the pane's time over the baseline's, paired
// per iteration), longest_step_ms (the longest delivery of the GUI thread's event loop from
// the dialog's answer to the command's end).
#include "GuiSteps.h"
#include "UsersBenchData.h"

#include "gui/panes/CollectionExport.h"
#include "gui/panes/PageUsers.h"
#include "gui/shell/base/FileDialogService.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/startup/AppContext.h"

#include "platform/base/Text.h"
#include "platform/resources/ResourceModule.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

using quarn::bench::CTimedApplication;
using Clock = std::chrono::steady_clock;

// The application with the English module as the program's resources (the CSV stylesheet),
// the users' XML elements named by their class, and the API's collections served (the pane
// hands its listed users over in one).
CTimedApplication& App()
{
  static CTimedApplication& app = [](CTimedApplication& made) -> CTimedApplication& {
    static QTemporaryDir registry;
    quarn::platform::SetRegistryDirectory(registry.path().toStdString());
    const std::string folder = QUARN_LANG_0409_DIR;
    SetResourceInstance(LoadResourceModuleW(std::u16string(folder.begin(), folder.end()).c_str()));
    OLECHAR clsid[64];
    StringFromGUID2(CLSID_User, clsid, 64);
    CRegistry progId;
    progId.Open(HKEY_CLASSES_ROOT, (u"CLSID\\" + std::u16string(clsid) + u"\\ProgID").c_str(), CRegistry::OpenCreate);
    progId.SetString(u"", u"QuarnAPI.User.1");
    CComPtr<IClassFactory> factory;
    CCollection::_ClassFactoryCreatorClass::CreateInstance(
        reinterpret_cast<void*>(&CCollection::_CreatorClass::CreateInstance), IID_IClassFactory,
        reinterpret_cast<void**>(&factory));
    DWORD cookie = 0;
    CoRegisterClassObject(CLSID_Collection, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    return made;
  }(quarn::bench::TimedApp("bench_users_save"));
  return app;
}

// A failed save is counted, not shown.
class CCountingMessages : public quarn::shell::IMessageBoxService {
public:
  quarn::shell::MessageAnswer Show(QWidget*, UINT, const QString&, quarn::shell::MessageIcon,
                                   quarn::shell::MessageButtons, const QString&) override
  {
    ++shown;
    return quarn::shell::MessageAnswer::Ok;
  }
  int shown = 0;
};

// The Save As dialog answers with the file.
class CAnsweringFileDialog : public quarn::shell::IFileDialogService {
public:
  explicit CAnsweringFileDialog(const QString& path) : m_path(path) {}
  std::optional<quarn::shell::FileDialogResult> Run(QWidget*, const quarn::shell::FileDialogRequest&) override
  {
    return quarn::shell::FileDialogResult{m_path, 1};
  }

private:
  QString m_path;
};

void BM_UsersSaveAs(benchmark::State& state)
{
  CTimedApplication& app = App();
  const int count = static_cast<int>(state.range(0));
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("users.csv"));
  CAnsweringFileDialog dialog(path);
  quarn::shell::AppContext context;
  context.fileDialog = &dialog;
  CCountingMessages messages;
  context.messageBox = &messages;
  QWidget window;
  window.resize(1000, 600);
  quarn::panes::CPageUsers pane(context, false);
  pane.Create(&window, 0);
  // The same users the pane lists (the one step writes them in the collection's order).
  const CComPtr<ICollection> listed = quarn::bench::MakeUsers(count);
  pane.FillFromCollection(listed);
  quarn::bench::AgainstOneStep times;
  for (auto _ : state) {
    QFile::remove(path);
    auto start = Clock::now();
    const HRESULT hr = ExportToTarget(listed, ExportTarget{path, ftCSV}, ftSimpleData, 0);
    const double baseline = std::chrono::duration<double>(Clock::now() - start).count();
    const qint64 size = QFileInfo(path).size();
    QFile::remove(path);

    app.Reset();
    start = Clock::now();
    app.Call([&] { pane.DoCommand(quarn::shell::pcSaveAs, {}, 0); });

    CTimedApplication::RunUntil([&] { return !pane.IsCommandRunning(); });
    times.Add(state, std::chrono::duration<double>(Clock::now() - start).count(), baseline, app.LongestMs());
    if (FAILED(hr) || size <= 0 || QFileInfo(path).size() != size || messages.shown > 0) {
      state.SkipWithError("the file is not the whole list");
      break;
    }
  }
  times.Report(state);
}

}  // namespace

// About 300 card holders as in the field; 30 for a brief run.
BENCHMARK(BM_UsersSaveAs)->Arg(30)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond);
