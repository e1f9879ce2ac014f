// Find as the main window runs it: the find sheet and the progress dialog plugged in as the
// program plugs them, over simulated readers through the real API. A card holder kept by
// two of three readers is found in both, by name and by card number.
#include "GuiReaderFixture.h"
#include "ReaderWaits.h"

#include "gui/panes/FindDlg.h"
#include "gui/panes/FindProgressDlg.h"
#include "gui/panes/UsersPanePlug.h"
#include "gui/shell/services/DialogTable.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/frame/CommandTable.h"
#include "gui/shell/frame/MainFrame.h"
#include "gui/shell/frame/ReaderView.h"

#include "api/objects/AccessControl.h"
#include "api/objects/ForEachItem.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace quarn::shell;

constexpr SHORT kPort = 4;
constexpr LONG kCode = 4321;

class FindAcrossReaders : public quarn::test::GuiReaderTest {
protected:
  void SetUp() override
  {
    GuiReaderTest::SetUp();
    DeliverEvents();
    m_cookie = quarn::test::RegisterClassObject<CAccessControl>();
    context.oem = std::make_unique<COEMInfo>();
    auto account = std::make_shared<CLogonAccount>();
    account->SetName(u"Ann");
    account->SetRights(LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER | LOGON_RIGHT_ADMINISTRATOR);
    account->SetLevel(LOGON_LEVEL_INSTALLER);
    context.currentAccount = account;
    bus = &AddBus(kPort, {1, 2, 3});
    for (BYTE a : {1, 2, 3})
      Sim(a, [a](quarn::sim::CSimReader& r) {
        r.serialNumber = 3000 + a;
        r.name = "Door " + std::to_string(a);
        r.installerPin = kCode;
        r.users.users.push_back(User(5000 + a, "Other " + std::to_string(a)));
        if (a != 3)
          r.users.users.push_back(User(123456, "Jane Holder"));
      });
    context.api = Connect({kPort});
    for (SHORT a : {1, 2, 3}) {
      CReaderInfo record(Reader(kPort, a), 0);
      record.SetPassword(2, kCode);
      ASSERT_TRUE(record.Save());
    }
    PlugFindDialogs(dialogs, context);
    context.launcher = &dialogs;
    frame = std::make_unique<CMainFrame>(context, panes, &logOff);
    quarn::test::CompleteReaderWaits(*frame);
    frame->resize(1000, 700);
    frame->show();
  }
  void TearDown() override
  {
    frame.reset();
    CoRevokeClassObject(m_cookie);
    GuiReaderTest::TearDown();
  }

  static quarn::sim::SimUser User(std::uint64_t card, const std::string& name)
  {
    quarn::sim::SimUser user;
    user.cardID = card;
    user.name = name;
    return user;
  }

  // Runs Find > Users from the menu; fill sets the users page, whose OK is then pressed. The
  // progress dialog runs on its own. True when the sheet was seen.
  bool FindUsers(const std::function<void(quarn::panes::CFindUsers&)>& fill)
  {
    bool sheetSeen = false;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* sheet = qobject_cast<quarn::panes::CFindDlg*>(QApplication::activeModalWidget());
      if (!sheet || sheetSeen)
        return;
      sheetSeen = true;
      EXPECT_EQ(sheet->GetActivePage(), sheet->UsersPage()) << "Find > Users opens on the users page";
      fill(*sheet->UsersPage());
      sheet->findChild<QPushButton*>("okButton")->click();
    });
    watch.start();
    frame->Dispatch(ID_EDIT_FIND, 1, CommandSource::Menu);
    watch.stop();
    return sheetSeen;
  }
  // The names of the users the application's search results hold.
  std::vector<std::string> FoundNames()
  {
    std::vector<std::string> names;
    CComPtr<ICollection> results;
    if (context.api->get_SearchResults(&results) != S_OK || !results)
      return names;
    quarn::api::ForEachItem<IUser>(results, [&](IUser* user) {
      CComBSTR name;
      user->get_Name(&name);
      names.push_back(quarn::platform::Utf16ToUtf8(std::u16string(name.m_str ? name.m_str : u"")));
    });
    return names;
  }

  CDialogTable dialogs;
  CPaneTable panes;
  bool logOff = false;
  std::unique_ptr<CMainFrame> frame;

private:
  DWORD m_cookie = 0;
};

TEST_F(FindAcrossReaders, AUserOfTwoReadersIsFoundInBothByNameAndByCardNumber)
{
  struct Case {
    const char* what;
    std::function<void(quarn::panes::CFindUsers&)> fill;
  };
  const std::vector<Case> cases = {
      {"name", [](quarn::panes::CFindUsers& page) { page.NameEdit()->setText("Jane Holder"); }},
      {"card number",
       [](quarn::panes::CFindUsers& page) {
         page.CardTypeCombo()->setCurrentIndex(page.CardTypeCombo()->findData(0));
         page.CardNumberEdit()->setText("123456");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages.calls.clear();
    const auto all = [&](quarn::panes::CFindUsers& page) {
      c.fill(page);
      page.AllReadersBox()->setChecked(true);
    };
    ASSERT_TRUE(FindUsers(all));
    EXPECT_TRUE(messages.calls.empty()) << "no message: " << messages.calls.front().textId;
    EXPECT_EQ(FoundNames(), (std::vector<std::string>{"Jane Holder", "Jane Holder"}));
    EXPECT_EQ(frame->GetReaderView()->GetCurrentView(nullptr), 81) << "the search results are shown";
  }
}

// A reader that cannot be searched (here in its boot loader) does not hide what the others
// found: the results are shown and the operator is told that not every reader answered.
TEST_F(FindAcrossReaders, AReaderThatCannotBeSearchedIsToldAndTheOthersResultsShown)
{
  Sim(3, [](quarn::sim::CSimReader& r) { r.softwareMode = quarn::sim::kSoftwareModeBootloader; });
  messages.ExpectOk({13052});
  ASSERT_TRUE(FindUsers([](quarn::panes::CFindUsers& page) {
    page.NameEdit()->setText("Jane Holder");
    page.AllReadersBox()->setChecked(true);
  }));
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{13052});
  EXPECT_EQ(FoundNames(), (std::vector<std::string>{"Jane Holder", "Jane Holder"}));
  EXPECT_EQ(frame->GetReaderView()->GetCurrentView(nullptr), 81);

  // Nothing found where a reader could not be searched: told, and no results page.
  frame->GetReaderView()->SelectLocation(80);
  messages.calls.clear();
  messages.ExpectOk({13052});
  ASSERT_TRUE(FindUsers([](quarn::panes::CFindUsers& page) {
    page.NameEdit()->setText("Nobody");
    page.AllReadersBox()->setChecked(true);
  }));
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{13052});
  EXPECT_EQ(frame->GetReaderView()->GetCurrentView(nullptr), 80);
}

}  // namespace
