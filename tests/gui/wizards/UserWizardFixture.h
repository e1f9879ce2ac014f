// The fixture of the add-user and remove-user wizard tests: simulated readers, the program's
// context with scriptable services, and helpers that drive a wizard as an operator would.
#pragma once

#include "GuiReaderFixture.h"
#include "ReaderListWaits.h"

#include "api/link/CardIDCodec.h"
#include "api/link/QR9Message.h"
#include "gui/wizards/PropertySheetEx.h"
#include "gui/wizards/WizPageBase.h"
#include "sim/SimReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::test {

class UserWizardTest : public GuiReaderTest {
protected:
  static constexpr SHORT kPort = 3;
  static constexpr LONG kPin = 1111;

  void TearDown() override
  {
    delete sheet;
    sheet = nullptr;
    GuiReaderTest::TearDown();
  }
  static void SetTimeSchemes(bool on)
  {
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS,
              key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Configuration", CRegistry::OpenCreate));
    ASSERT_EQ(ERROR_SUCCESS, key.SetDWORD(u"UseTimeSchemes", on ? 1 : 0));
  }

  // Readers 1 to 3 ("Door 1" to "Door 3", serial numbers 1001 to 1003) with the code kPin.
  void ThreeReaders()
  {
    bus = &AddBus(kPort, {1, 2, 3});
    for (BYTE a : {1, 2, 3})
      Sim(a, [a](quarn::sim::CSimReader& r) {
        r.serialNumber = 1000 + a;
        r.name = "Door " + std::to_string(a);
        r.installerPin = kPin;
        r.userPin = kPin + 1;
      });
    context.api = Connect({kPort});
  }
  // The account's level; the readers logged on take sessions of that level (a user-level
  // account does not use an installer's session).
  void SetLevel(DWORD level)
  {
    GuiReaderTest::SetLevel(level);
    for (SHORT address : {1, 2, 3}) {
      bool loggedOn = false;
      if (bus &&
          bus->Update(static_cast<BYTE>(address),
                      [&](quarn::sim::CSimReader& r) { loggedOn = r.logon != quarn::sim::SimLogon::None; }) &&
          loggedOn)
        LogOn(address, level == LOGON_LEVEL_USER ? llUser : llInstaller);
    }
  }
  // Logs the reader on at that level (the user code is kPin + 1).
  void LogOn(SHORT address, ELogonLevel level = llInstaller)
  {
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(S_OK, Reader(kPort, address)->Logon(level, level == llInstaller ? kPin : kPin + 1, VARIANT_TRUE, &ok));
    ASSERT_EQ(ok, VARIANT_TRUE);
  }
  static std::uint64_t CardID(LONG type, const wchar_t* facility, const wchar_t* number)
  {
    std::u16string f(facility, facility + wcslen(facility)), n(number, number + wcslen(number));
    LONGLONG id = 0;
    EXPECT_EQ(S_OK, ComposeCardID64(type, f.c_str(), n.c_str(), &id));
    return static_cast<std::uint64_t>(id);
  }
  // The user commands a reader was sent, in order: "off" and "on" for the RFID interface,
  // "add" and "delete" for users.
  std::vector<std::string> UserCommands(BYTE address) const
  {
    std::vector<std::string> commands;
    for (const auto& frame : bus->Frames()) {
      if (frame.broken || frame.request.address != address)
        continue;
      const auto& r = frame.request;
      if (r.code == qcSetRFIDInterfaceMode) {
        bool on = false;
        for (size_t i = 1; i < r.payload.size(); ++i)
          on = on || r.payload[i] != 0;
        if (commands.empty() || commands.back() != (on ? "on" : "off"))
          commands.push_back(on ? "on" : "off");
      } else if (r.code == qcAddUser || r.code == qcDeleteUser) {
        const char* name = r.code == qcAddUser ? "add" : "delete";
        if (commands.empty() || commands.back() != name)  // a command's second try counts once
          commands.push_back(name);
      }
    }
    return commands;
  }

  // Driving the wizard.
  using GuiReaderTest::Child;
  template <class T>
  T* Child(const char* name) const
  {
    return Child<T>(sheet, name);
  }
  void Show(CPropertySheetEx* wizard)
  {
    sheet = wizard;
    sheet->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(ReaderListsFilled(sheet));
  }
  bool Press(const char* button)
  {
    QCoreApplication::processEvents();
    QPushButton* target = Child<QPushButton>(button);
    if (!target || !target->isVisible() || !target->isEnabled())
      return false;
    QTest::mouseClick(target, Qt::LeftButton);
    QCoreApplication::processEvents();
    return ReaderListsFilled(sheet);
  }
  bool Next() { return Press("nextButton"); }
  bool Back() { return Press("backButton"); }
  int Page() const { return sheet->GetActivePage() ? sheet->GetActivePage()->GetDialogId() : -1; }
  // Next on an idle progress page, then events until the job has moved on.
  void RunJob(int finishPage)
  {
    ASSERT_TRUE(Next());
    QElapsedTimer timer;
    timer.start();
    while (Page() != finishPage && timer.elapsed() < 30000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(Page(), finishPage);
    QCoreApplication::processEvents();
  }

  CPropertySheetEx* sheet = nullptr;
};

}  // namespace quarn::test
