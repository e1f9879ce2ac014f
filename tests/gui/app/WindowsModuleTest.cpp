// The windows the logon does not need are plugged in late: on the first request of a dialog
// nobody plugged in yet (once, whatever it answers) or before the main window; a windows
// module that cannot be loaded gives its reason, to the operator too, and no crash.
#include "EnglishTexts.h"
#include "FakeServices.h"
#include "WindowsModule.h"

#include "gui/shell/TextIds.h"
#include "gui/shell/startup/WTLApplication.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <dlfcn.h>
#include <vector>

namespace quarn::test {
namespace {

using namespace quarn::shell;
using quarn::app::CWindowsModule;

DialogRequest Request(DialogId id)
{
  DialogRequest request;
  request.id = id;
  return request;
}

// The answer is captured by value, so the runner stays valid after this call returns; it ignores
// the parent and the request.
CDialogTable::Runner Answer(int answer)
{
  return [answer](QWidget*, const DialogRequest&) { return answer; };
}

TEST(LateWiringTest, TheLoaderRunsOnceOnTheFirstRequestOfADialogNobodyPluggedIn)
{
  CDialogTable table;
  int loads = 0;
  std::vector<DialogId> reported;
  table.SetMissingHandler([&reported](DialogId id) { reported.push_back(id); });
  table.Plug(DialogId::About, Answer(5));
  // The loader plugs the wizard but not AccountList, so the runs below meet both a request it
  // satisfies and one it does not.
  table.SetLoader([&] {
    ++loads;
    table.Plug(DialogId::ConfigurationWizard, Answer(1));
  });

  EXPECT_EQ(table.Run(nullptr, Request(DialogId::About)), 5);
  EXPECT_EQ(loads, 0) << "a plugged dialog needs no loading";
  EXPECT_EQ(table.Run(nullptr, Request(DialogId::ConfigurationWizard)), 1);
  EXPECT_EQ(loads, 1);
  // The loader has had its one run, so this request ends at the missing handler with -1 and loads
  // stays 1.
  EXPECT_EQ(table.Run(nullptr, Request(DialogId::AccountList)), -1);
  EXPECT_EQ(table.Run(nullptr, Request(DialogId::ConfigurationWizard)), 1);
  EXPECT_EQ(loads, 1);
  // The wizard's first request is not reported, although nobody had plugged it in when it came:
  // the loader supplied it in time.
  EXPECT_EQ(reported, std::vector<DialogId>{DialogId::AccountList});
}

TEST(LateWiringTest, TheProgramWiresLateOnceAndTheAnswerOfThatOneRunStays)
{
  // A failed wiring has to be remembered just like a successful one, so both answers are tried.
  for (const bool wires : {true, false}) {
    SCOPED_TRACE(wires);
    CWTLApplication program;
    int runs = 0;
    program.SetLateWiring([&] {
      ++runs;
      if (wires)
        program.Dialogs().Plug(DialogId::ConfigurationWizard, Answer(1));
      return wires;
    });
    // The request itself sets off the wiring. With false nothing gets plugged, so the run gives
    // -1.
    EXPECT_EQ(program.Dialogs().Run(nullptr, Request(DialogId::ConfigurationWizard)), wires ? 1 : -1);
    // These calls return the kept answer without running the function again, so runs is still 1
    // after both.
    EXPECT_EQ(program.WireLate(), wires);
    EXPECT_EQ(program.WireLate(), wires);
    EXPECT_EQ(runs, 1);
  }
  // With no late wiring set there is nothing to fail, and the answer is true.
  CWTLApplication wiredBeforeTheRun;
  EXPECT_TRUE(wiredBeforeTheRun.WireLate());
}

TEST(WindowsModuleTest, AModuleThatCannotBeLoadedGivesItsReasonOnceAndToTheOperator)
{
  EnglishTexts english;
  ASSERT_TRUE(english.Loaded());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The folder "none" is never created, so this path cannot exist.
  const QString missing = dir.filePath(QStringLiteral("none/libQuarnWindows.so"));
  const QString damaged = dir.filePath(QStringLiteral("libQuarnWindows.so"));
  {
    // The inner block closes the file, so all its bytes are on disk before a load is tried. 4096
    // times 'x' exists as a file but is no shared library.
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
  }
  Dl_info libm{};
  // The cast picks the double overload of cos, and dladdr, which returns 0 on failure, names the
  // file that holds it: a real library that is not the windows module.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&::cos)), &libm), 0);
  const QString notTheModule = QFile::decodeName(libm.dli_fname);

  struct Case {
    QStringList candidates;
    QString reason;  // a part of the reason given
  };
  // Each case fails at a later stage: no file found, a file the loader rejects, a library that
  // loads but is the wrong one.
  const Case cases[] = {
      {{missing}, QStringLiteral("libQuarnWindows.so was not found")},
      {{missing, damaged}, damaged},  // the first that exists is loaded, and named in the loader's error
      {{notTheModule}, QStringLiteral("not the program's windows module")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.candidates.join(QLatin1Char(' ')).toStdString());
    CWindowsModule module(c.candidates);
    EXPECT_FALSE(module.Load());
    EXPECT_TRUE(module.Failure().contains(c.reason)) << module.Failure().toStdString();
    // A second Load must fail again and leave the reason word for word the same.
    const QString first = module.Failure();
    EXPECT_FALSE(module.Load());
    EXPECT_EQ(module.Failure(), first);

    CWTLApplication program;
    FakeMessageBox messages;
    messages.ExpectOk({quarn::shell::text::kCannotLoadWindows});
    program.Context().messageBox = &messages;
    // Load has already failed twice here, yet Wire still has to tell the operator, with exactly
    // one message.
    EXPECT_FALSE(module.Wire(program));
    ASSERT_EQ(messages.calls.size(), 1u);
    EXPECT_EQ(messages.calls[0].textId, quarn::shell::text::kCannotLoadWindows);
    EXPECT_EQ(messages.calls[0].icon, MessageIcon::Error);
    EXPECT_TRUE(messages.calls[0].text.startsWith(QStringLiteral("The program's windows cannot be loaded: ")))
        << messages.calls[0].text.toStdString();
    EXPECT_TRUE(messages.calls[0].text.contains(c.reason)) << messages.calls[0].text.toStdString();
  }
}

}  // namespace
}  // namespace quarn::test
