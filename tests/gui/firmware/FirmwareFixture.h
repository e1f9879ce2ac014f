// The firmware windows on simulated readers: readers behind COM3 found by the real API (with
// their memory access objects), the program's context with scripted services, firmware
// files in the test's folder, and a wizard sheet driven by its buttons.
#pragma once

#include "EventLoopWaits.h"
#include "FakeServices.h"
#include "GuiReaderFixture.h"
#include "ReaderListWaits.h"

#include "api/objects/MemoryAccess.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/startup/ComEventLoop.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/wizards/PropertySheetEx.h"
#include "gui/wizards/WizPageBase.h"
#include "gui/wizards/upload/PageUploadFirmwareFiles.h"
#include "api/link/QR9Message.h"
#include "tests/api/objects/HexRecords.h"

#include <QPushButton>
#include <QTest>

#include <fstream>

namespace quarn::test {

class FirmwareFixture : public GuiReaderTest {
protected:
  static constexpr SHORT kPort = 3;

  void SetUp() override
  {
    GuiReaderTest::SetUp();
    DeliverEvents();
    context.locale = nullptr;
    auto account = std::make_shared<CLogonAccount>();
    account->SetRights(LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER | LOGON_RIGHT_ADMINISTRATOR);
    account->SetLevel(LOGON_LEVEL_INSTALLER);
    context.currentAccount = account;
  }
  void TearDown() override
  {
    sheet.reset();
    GuiReaderTest::TearDown();
  }

  // Readers behind COM3 (serial numbers 5000 + address), set up by the function; the API
  // finds them.
  void Readers(
      const std::vector<BYTE>& addresses,
      const std::function<void(quarn::sim::CSimReader&)>& setup = [](quarn::sim::CSimReader&) {})
  {
    bus = &AddBus(kPort, addresses);
    for (BYTE a : addresses)
      ASSERT_TRUE(bus->Update(a, [&](quarn::sim::CSimReader& r) {
        r.serialNumber = 5000 + a;
        setup(r);
      }));
    context.api = Connect({kPort});
  }

  // The reader answers every flash erase with result 6 (a refusal); it still erases.
  void RefuseErase(BYTE address)
  {
    quarn::sim::SimFault refuse;
    refuse.kind = quarn::sim::SimFault::Result;
    refuse.count = -1;
    refuse.only = qcEraseFlashMemory;
    refuse.result = 0x06;
    bus->InjectFault(address, refuse);
  }

  // A file of the test's folder with that text.
  QString WriteFile(const char* name, const std::string& text)
  {
    const std::string path = (m_root / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return QString::fromStdString(path);
  }
  static QString Fixture(const char* name)
  {
    return QString::fromLatin1(QUARN_FIXTURES_DIR "/firmware/") + QString::fromLatin1(name);
  }

  // The shown sheet and its pages.
  template <class Sheet>
  Sheet& Show(std::unique_ptr<Sheet> made)
  {
    Sheet& shown = *made;
    sheet = std::move(made);
    sheet->show();
    QCoreApplication::processEvents();
    return shown;
  }
  template <class T>
  T* Page(int id) const
  {
    return static_cast<T*>(sheet->GetPage(sheet->GetPageIndexFromId(id)));
  }
  int ActiveId() const { return sheet->GetActivePage() ? sheet->GetActivePage()->GetDialogId() : -1; }
  bool ButtonReady(const char* name)
  {
    QCoreApplication::processEvents();
    auto* button = sheet->findChild<QPushButton*>(QString::fromLatin1(name));
    return button && button->isVisible() && button->isEnabled();
  }
  void Click(const char* name)
  {
    ASSERT_TRUE(ButtonReady(name)) << name;
    QTest::mouseClick(sheet->findChild<QPushButton*>(QString::fromLatin1(name)), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_TRUE(FilesRead());
    ASSERT_TRUE(ReaderListsFilled(sheet.get()));
  }
  // Next on the upload's file page reads the files on a worker, then is pressed again (or
  // the file is refused). The press is posted at the read's end, which may have come before
  // this looks: the posted events run in any case, so the next page is shown on return (and
  // its reader list is being read).
  bool FilesRead()
  {
    const auto reading = [this] {
      auto* files = dynamic_cast<CPageUploadFirmwareFiles*>(sheet->GetActivePage());
      return files && files->IsChecking();
    };
    return QTest::qWaitFor([&] { return !reading(); }, 60000) && RunPostedEvents();
  }
  template <class T>
  T* Child(const char* name) const
  {
    return sheet->findChild<T*>(QString::fromLatin1(name));
  }

  // The sim's frames of one kind of command, by reader address, in order.
  std::vector<BYTE> AddressesOf(BYTE command) const
  {
    std::vector<BYTE> addresses;
    for (const auto& frame : bus->Frames())
      if (!frame.broken && frame.request.code == command)
        addresses.push_back(frame.request.address);
    return addresses;
  }

  std::unique_ptr<CPropertySheetEx> sheet;
};

}  // namespace quarn::test
