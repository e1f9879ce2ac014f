// The main window on two simulated readers behind COM3 (application 170, codes 1234), for the
// line-busy tests of the frame and its reader view: an installer logged on, the HTML view
// plugged in, and a line another thread can keep busy (BusyLine) on reader 2.
#pragma once

#include "BusyLine.h"
#include "DialogWaits.h"
#include "GuiReaderFixture.h"

#include "gui/shell/base/DialogLauncher.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/PaneBase.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/frame/MainFrame.h"
#include "gui/shell/frame/ReaderView.h"
#include "gui/shell/html/HTMLView.h"
#include "gui/shell/startup/AppContext.h"

#include "sim/SimBus.h"

#include <QComboBox>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

namespace quarn::test {

class FrameLineBusyTest : public GuiReaderTest {
protected:
  static constexpr int kBound = 20000;  // ms: only bounds a hang
  static constexpr BYTE kSilent = 2;    // the reader another thread waits on

  void SetUp() override
  {
    GuiReaderTest::SetUp();
    context.oem = std::make_unique<COEMInfo>();
    auto account = std::make_shared<CLogonAccount>();
    account->SetName(u"Ann");
    account->SetRights(LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER | LOGON_RIGHT_ADMINISTRATOR);
    account->SetLevel(LOGON_LEVEL_INSTALLER);
    context.currentAccount = account;
    quarn::shell::PlugHtmlView(panes, context);
  }
  void TearDown() override
  {
    ReleaseLine();
    frame.reset();
    line.reset();  // the test's clock back
    GuiReaderTest::TearDown();
  }

  // The reader logon dialog's answer: the operator logs the reader on (installer, PIN 1234)
  // while the dialog is up, and `meanwhile` runs before the dialog closes; `through` is set
  // then. Other dialogs are cancelled.
  void LogOnInTheDialog(bool& through, std::function<void()> meanwhile)
  {
    launcher.handler = [&through, meanwhile = std::move(meanwhile)](const quarn::shell::DialogRequest& request) {
      if (request.id != quarn::shell::DialogId::ReaderLogon)
        return 2;
      CComPtr<IProximityReader> reader = request.reader->GetReader();
      VARIANT_BOOL ok = VARIANT_FALSE;
      RunWhileModal([&] {
        reader->Logon(llInstaller, 1234, VARIANT_FALSE, &ok);
        meanwhile();
      });
      through = true;
      return ok == VARIANT_TRUE ? 1 : 2;
    };
  }

  // Readers 1 and 2 (application 170, PIN 1234) behind COM3, each as `more` makes it then; the
  // ones in loggedOn are logged on.
  void MakeReaders(std::initializer_list<BYTE> loggedOn,
                   const std::function<void(BYTE, quarn::sim::CSimReader&)>& more = {})
  {
    bus = &AddBus(3, {1, kSilent});
    for (BYTE a : {BYTE(1), kSilent})
      bus->Update(a, [a, &more](quarn::sim::CSimReader& r) {
        r.versions.application = 170;
        r.userPin = 1234;
        r.installerPin = 1234;
        if (more)
          more(a, r);
      });
    context.api = Connect({3});
    for (BYTE a : loggedOn) {
      VARIANT_BOOL ok = VARIANT_FALSE;
      ASSERT_EQ(S_OK, Reader(3, a)->Logon(llInstaller, 1234, VARIANT_FALSE, &ok));
    }
  }
  quarn::shell::CMainFrame& MakeFrame()
  {
    frame = std::make_unique<quarn::shell::CMainFrame>(context, panes, &logOff);
    frame->resize(1000, 700);
    frame->show();
    return *frame;
  }
  // The frame once its workers have listed the readers and read their facts.
  quarn::shell::CMainFrame& MakeSettledFrame()
  {
    quarn::shell::CMainFrame& f = MakeFrame();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.GetReaderView()->IsBusy(); }, kBound));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.IsCountingReaders() && !f.IsReadingReaderFacts(); }, kBound));
    return f;
  }

  // Another thread's exchange with the silent reader takes the line and keeps it until
  // ReleaseLine (a pause of the GUI thread on the clock passes and is counted).
  void HoldLine() { ASSERT_TRUE(line->Hold(*bus, kSilent, Reader(3, kSilent))); }
  // Opens the gate; the event loop runs until the other thread is through.
  void ReleaseLine() { line->Release(); }
  int Requests(quarn::shell::DialogId id) const
  {
    return static_cast<int>(std::count_if(launcher.requests.begin(), launcher.requests.end(),
                                          [id](const quarn::shell::DialogRequest& r) { return r.id == id; }));
  }
  int DoorOpenings(BYTE address)
  {
    int n = 0;
    bus->Update(address, [&n](quarn::sim::CSimReader& r) { n = r.control.doorOpenings; });
    return n;
  }
  // Chooses the location of the reader at the address in the reader view's list.
  static void ChooseReader(quarn::shell::CReaderViewAdvanced& view, const QString& name)
  {
    auto* combo = view.findChild<QComboBox*>(QStringLiteral("locations"));
    ASSERT_NE(combo, nullptr);
    const int row = combo->findText(name);
    ASSERT_GE(row, 0) << name.toStdString();
    combo->setCurrentIndex(row);
  }
  static QString NameOf(IProximityReader* reader)
  {
    CComBSTR name;
    reader->get_Name(&name);
    return QString::fromStdU16String(std::u16string(name.m_str ? name.m_str : u"", name.Length()));
  }

  quarn::shell::CPaneTable panes;
  bool logOff = false;
  std::unique_ptr<quarn::shell::CMainFrame> frame;
  std::unique_ptr<BusyLine> line = std::make_unique<BusyLine>();
};

}  // namespace quarn::test
