// Three simulated readers (addresses 1 to 3 on COM3: "Entrance", "Office", "Store") behind the
// real API, a program context over them with reader 1 as the current reader, and the GUI
// thread as the apartment the readers' events come to. Each reader's installer code is
// stored, so logons need no dialog; the logon dialog, when asked, is cancelled.
#pragma once

#include "EventLoopWaits.h"
#include "GuiReaderFixture.h"

#include "gui/shell/base/ReaderInfo.h"
#include "gui/wizards/ReaderOpSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace quarn::test {

class ReaderOpTest : public GuiReaderTest {
protected:
  static constexpr SHORT kPort = 3;
  static constexpr LONG kCode = 1234;

  void SetUp() override
  {
    GuiReaderTest::SetUp();
    DeliverEvents();
    bus = &AddBus(kPort, {1, 2, 3});
    for (BYTE a : {1, 2, 3})
      Sim(a, [a](quarn::sim::CSimReader& r) {
        r.serialNumber = 1000 + a;
        r.name = a == 1 ? "Entrance" : a == 2 ? "Office" : "Store";
        r.installerPin = kCode;
        r.userPin = 5678;
      });
  }
  void TearDown() override
  {
    context.currentReader = nullptr;
    current.reset();
    GuiReaderTest::TearDown();
  }

  // Connects the API (after a test has set its readers up) and stores the installer code of
  // each reader.
  void Open()
  {
    context.api = Connect({kPort});
    for (BYTE a : {1, 2, 3}) {
      CReaderInfo record(Reader(kPort, a), 0);
      record.SetPassword(llInstaller, kCode);
      record.Save();
    }
    current = std::make_unique<CReaderInfo>(Reader(kPort, 1), 0);
    context.currentReader = current.get();
  }
  // Open, with every reader logged on at installer level with its stored code, as the
  // program has them when an installer opens the dialogs that change parameters.
  void OpenLoggedOn()
  {
    Open();
    for (SHORT a : {1, 2, 3}) {
      VARIANT_BOOL ok = VARIANT_FALSE;
      EXPECT_EQ(S_OK, Reader(kPort, a)->Logon(llInstaller, kCode, VARIANT_TRUE, &ok));
      EXPECT_EQ(ok, VARIANT_TRUE);
    }
  }


  // Waits until no reader's reset worker runs any more: its end event comes before the
  // worker is gone, and a reset asked for meanwhile is refused as already running.
  void ResetsOver()
  {
    for (BYTE a : {1, 2, 3})
      EXPECT_TRUE(Until([&] {
        ECollectingStatus status = csReady;
        return Reader(kPort, a)->get_IsResetting(&status) != S_OK || status == csReady;
      }));
  }

  void Advance(std::chrono::milliseconds time)
  {
    m_clock.clock().Advance(static_cast<std::uint64_t>(std::chrono::nanoseconds(time).count()));
  }
  // Runs the events until the dialog's timer has looked at the clock since now (moved by the
  // test before), at once when it does not run; then the events that look posted. What the
  // time moved so far does is done on return. False only after a hang.
  static bool TimerLooked(QObject* dialog)
  {
    const auto timers = dialog->findChildren<CReaderOpTimer*>(Qt::FindDirectChildrenOnly);
    if (timers.size() != 1) {
      ADD_FAILURE() << "the dialog has " << timers.size() << " timers, not one";
      return false;
    }
    const CReaderOpTimer* timer = timers.front();
    const unsigned seen = timer->Looks();
    return (!timer->IsActive() || Until([&] { return timer->Looks() > seen; })) && RunPostedEvents();
  }

  std::unique_ptr<CReaderInfo> current;
};

}  // namespace quarn::test
