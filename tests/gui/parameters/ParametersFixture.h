// A simulated reader (address 1 on COM4, serial 3001) behind the real API, logged on at
// installer level, with the registered parameter categories, the English texts of the
// program and of the API, and a context whose services record what the parameters pane
// asks of them.
#pragma once

#include "FakeFrame.h"
#include "FakeServices.h"
#include "GuiReaderFixture.h"

#include "LanguageLibrary.h"
#include "ParamInfo.h"
#include "QR9Message.h"

#include "gui/controls/PropertyListCtrl.h"
#include "gui/panes/PageParameters.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/startup/ComEventLoop.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/MachineSettingsScripts.h"
#include "gui/shell/base/ReaderInfo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace quarn::test {

inline constexpr SHORT kParametersPort = 4;
inline constexpr BYTE kAddress = 1;
inline constexpr DWORD kSerial = 3001;
inline constexpr LONG kInstallerPin = 4321;
inline constexpr LONG kUserPin = 1111;

class ParametersPaneTest : public GuiReaderTest {
protected:
  void SetUp() override
  {
    GuiReaderTest::SetUp();
    DeliverEvents();
    // The API's texts and the parameter categories as the program registers them.
    LoadApiTexts();
    ASSERT_EQ(S_OK, quarn::shell::UpdateMachineSettingsRegistration(true));
    FreeParamInfoTable();
    LoadParamInfoTable();
    RegisterProgId(CLSID_Parameter, u"QuarnAPI.Parameter.1");
    RegisterProgId(CLSID_ParameterDatabase, u"QuarnAPI.ParameterDatabase.1");

    bus = &AddBus(kParametersPort, {kAddress});
    Sim([](quarn::sim::CSimReader& r) {
      r.serialNumber = kSerial;
      r.name = "Front door";
      r.installerPin = kInstallerPin;
      r.userPin = kUserPin;
      r.readerInformation[1] = 0x02;  // a new code needs the old one
    });
    context.options->ShowWarnings = true;
    context.frame = &frame;
    frame.printer.folder = QString::fromStdString(m_root.string());
  }
  void TearDown() override
  {
    pane.reset();
    host.reset();
    context.currentReader = nullptr;
    current.reset();
    context.api.Release();
    FreeParamInfoTable();
    GuiReaderTest::TearDown();
  }

  // Connects the API, logs the reader on and makes it the current reader, its record
  // holding the reader's codes.
  void ConnectAndLogOn()
  {
    context.api = Connect({kParametersPort});
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(S_OK, Reader(kParametersPort, kAddress)->Logon(llInstaller, kInstallerPin, VARIANT_TRUE, &ok));
    ASSERT_EQ(VARIANT_TRUE, ok);
    current = std::make_unique<CReaderInfo>(Reader(kParametersPort, kAddress), 0);
    current->SetPassword(llInstaller, kInstallerPin);
    current->SetPassword(llUser, kUserPin);
    ASSERT_TRUE(current->Save());
    context.currentReader = current.get();
  }

  // The pane, created in a window and activated, its first read done.
  CPageParameters& ActivePane()
  {
    pane = std::make_unique<CPageParameters>(context);
    host = std::make_unique<QWidget>();
    host->resize(700, 600);
    pane->Create(host.get(), 0);
    pane->Dialog()->resize(700, 600);
    host->show();
    EXPECT_TRUE(pane->Activate());
    EXPECT_TRUE(WaitForRead());
    return *pane;
  }
  // Runs the GUI thread's events until the pane's collection ended and the list is filled.
  bool WaitForRead()
  {
    return PumpUntil(
        [this] { return !pane->IsCollecting() && pane->List()->Model()->rowCount() > 0 && !frame.progress.visible; });
  }

  // Runs the GUI thread's events until the pane's writes (on workers) are over, to whichever
  // reader.
  bool Applied()
  {
    return PumpUntil([this] { return pane->WritesRunning() == 0; });
  }

  // Changes an item's value as its editor would.
  void Edit(LONG number, const QVariant& value)
  {
    CProperty* item = pane->ItemOf(number);
    ASSERT_NE(item, nullptr) << number;
    item->SetValue(value);
    pane->List()->NotifyChanged(item);
  }

  void Sim(const std::function<void(quarn::sim::CSimReader&)>& change) { ASSERT_TRUE(bus->Update(kAddress, change)); }
  DWORD SimValue(BYTE number)
  {
    DWORD value = 0;
    bus->Update(kAddress, [&](quarn::sim::CSimReader& r) { value = r.parameters.Value(number); });
    return value;
  }
  template <class T>
  T FromSim(const std::function<T(quarn::sim::CSimReader&)>& read)
  {
    T value{};
    bus->Update(kAddress, [&](quarn::sim::CSimReader& r) { value = read(r); });
    return value;
  }

  // Runs action once the next modal dialog is up (polled from the event loop).
  template <class Dialog>
  static void WhenModal(std::function<void(Dialog&)> action)
  {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
      if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
        poll->stop();
        poll->deleteLater();
        action(*dialog);
      }
    });
    poll->start();
  }

  FakeFrame frame;
  std::unique_ptr<CReaderInfo> current;
  std::unique_ptr<QWidget> host;
  std::unique_ptr<CPageParameters> pane;
};

}  // namespace quarn::test
