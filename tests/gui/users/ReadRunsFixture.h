// The read panes' runs left by the operator: three simulated readers ("Office" at 1, "Hall"
// at 2, "Store" at 3) with card holders and event logs behind the real API, logged on at
// installer level, a main window's recorder for the status line, a message box that lets the
// test act while it is up (MessageBoxAction), and the test's clock with a gate. A run is held
// mid-way deterministically: the reader keeps silent for one record request and the poll
// after it, and the worker's pause before the next poll waits at the closed gate until the
// test opens it, so whatever the test does meanwhile lands while the run still goes.
#pragma once

#include "FakeFrame.h"
#include "GateClock.h"
#include "GuiReaderFixture.h"
#include "MessageBoxAction.h"

#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "sim/SimBus.h"

#include <QDate>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quarn::test {

class ReadRunsTest : public GuiReaderTest {
protected:
  static constexpr SHORT kPort = 4;
  static constexpr LONG kCode = 4321;
  static constexpr int kRecords = 12;   // card holders and events of each reader
  static constexpr int kHeldAfter = 3;  // records a held run reads before it waits

  void SetUp() override
  {
    GuiReaderTest::SetUp();
    DeliverEvents();
    RegisterProgId(CLSID_User, u"QuarnAPI.User.1");
    RegisterProgId(CLSID_Event, u"QuarnAPI.Event.1");
    LoadApiTexts();
    AddBus(kPort, {1, 2, 3});
    for (BYTE a : {1, 2, 3})
      Sim(a, [a](quarn::sim::CSimReader& r) {
        r.serialNumber = 3000 + a;
        r.name = ReaderName(a);
        r.installerPin = kCode;
        r.userPin = 1111;
        for (int i = 0; i < kRecords; ++i) {
          quarn::sim::SimUser user;
          user.cardID = 1000u * a + static_cast<unsigned>(i);
          user.level = i % 3 == 0 ? 1 : 0;  // every third a special user
          user.name = UserName(a, i);
          r.users.users.push_back(user);
          r.events.Add(quarn::sim::SimEventLog::Plain(EventSeconds(a, i), 7));
        }
      });
    context.options->ShowWarnings = false;
    context.options->AutoReadUsers = 0;
    context.options->AutoReadEvents = 0;
    context.frame = &frame;
    context.messageBox = &boxes;
    context.api = Connect({kPort});
    for (SHORT a : {1, 2, 3}) {
      VARIANT_BOOL ok = VARIANT_FALSE;
      ASSERT_EQ(S_OK, Reader(kPort, a)->Logon(llInstaller, kCode, VARIANT_TRUE, &ok));
      ASSERT_EQ(VARIANT_TRUE, ok);
    }
    gate = std::make_shared<GateClock>();
    quarn::platform::SetClock(gate);
  }
  void TearDown() override
  {
    if (gate) {
      gate->SetOpen(true);
      quarn::platform::SetClock(gate->Inner());
    }
    context.currentReader = nullptr;
    current.reset();
    GuiReaderTest::TearDown();
  }

  static std::string ReaderName(BYTE address)
  {
    static const char* const names[] = {"", "Office", "Hall", "Store"};
    return names[address];
  }
  static std::string UserName(BYTE address, int i) { return ReaderName(address) + " holder " + std::to_string(10 + i); }
  // The readers' clock of a reader's event i: the hour after 6 + its address, on the morning
  // of the day the panes read.
  static DWORD EventSeconds(BYTE address, int i)
  {
    const qint64 days = QDate(2000, 1, 1).daysTo(QDate(2026, 12, 15));
    return static_cast<DWORD>(days * 86400 + (6 + address) * 3600 + i * 60);
  }
  // The local time the events panes read up to (their clock).
  static DATE ReadUntil() { return static_cast<DATE>(QDate(1899, 12, 30).daysTo(QDate(2026, 12, 15))) + 10.0 / 24; }

  // The reader's answer to its next record request but `after` is lost with the poll after
  // it, and the worker waits at the gate before it polls again: the run is held mid-way.
  void HoldRun(BYTE address, BYTE command, int after = kHeldAfter)
  {
    quarn::sim::SimFault silence;
    silence.kind = quarn::sim::SimFault::Silence;
    silence.only = command;
    silence.after = after;
    silence.count = 2;
    silence.thenAny = true;
    bus->InjectFault(address, silence);
    gate->SetOpen(false);
  }
  // The reader answers every request of the command with an error.
  void AnswerWithError(BYTE address, BYTE command)
  {
    quarn::sim::SimFault refused;
    refused.kind = quarn::sim::SimFault::Result;
    refused.result = 1;
    refused.count = -1;
    refused.only = command;
    bus->InjectFault(address, refused);
  }
  // True once a run waits at the gate.
  bool Held()
  {
    return Until([this] { return gate->Held() >= 1; }, 20000);
  }
  void LetGo() { gate->SetOpen(true); }

  void MakeCurrent(SHORT address)
  {
    current = std::make_unique<CReaderInfo>(Reader(kPort, address), 0);
    context.currentReader = current.get();
  }

  QString Status(int pane) { return frame.status[pane]; }

  FakeFrame frame;
  MessageBoxAction boxes{messages};
  std::shared_ptr<GateClock> gate;
  std::unique_ptr<CReaderInfo> current;
};

}  // namespace quarn::test
