// A reader session at installer level, left by an installer's account, serves no user-level
// account on any road that takes a reader as logged on: each road asks the one rule
// (IsLoggedOnAtLevel) that the shell's reader logon keeps. The readers are logged on at
// installer level, no user code is stored; then the account is at the case's level and the
// road runs. An installer works on the session; a user-level account never does (the session
// is closed, or the reader refused as not logged on).
#include "FakeFrame.h"
#include "UserWizardFixture.h"

#include "gui/panes/PageEvents.h"
#include "gui/panes/PageUsers.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/wizards/config/ConfigPageBase.h"
#include "gui/wizards/transfer/TransferSettingsWizard.h"

#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <QTreeView>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

namespace {

enum class SessionRoad { ReaderLogon, KnownLoggedOn, ConfigWizardLogon, UsersPane, EventsPane, TransferSource };

struct RoadCase {
  SessionRoad road;
  DWORD level;
};

std::string RoadCaseName(const testing::TestParamInfo<RoadCase>& info)
{
  static const char* const roads[] = {"ReaderLogon",     "FrameKnownLoggedOn", "ConfigWizardLogon",
                                      "AllReadersUsers", "AllReadersEvents",   "TransferSource"};
  return std::string(roads[static_cast<int>(info.param.road)]) +
         (info.param.level == LOGON_LEVEL_INSTALLER ? "Installer" : "User");
}

// The configuration wizard's logon, as its pages call it.
class ConfigLogon : public CConfigPageBase {
public:
  using CConfigPageBase::CConfigPageBase;
  using CConfigPageBase::LogOnReader;
};

class InstallerSessionRoads : public quarn::test::UserWizardTest, public testing::WithParamInterface<RoadCase> {
protected:
  void SetUp() override
  {
    UserWizardTest::SetUp();
    DeliverEvents();
    ThreeReaders();
    for (BYTE a : {1, 2, 3}) {
      quarn::sim::SimUser user;
      user.cardID = 100 + a;
      user.name = "User " + std::to_string(a);
      Sim(a, [&](quarn::sim::CSimReader& r) {
        r.users.users.push_back(user);
        r.events.Add(quarn::sim::SimEventLog::Plain(static_cast<DWORD>(std::time(nullptr) - 946684800 - 3600), 7));
      });
      LogOn(a, llInstaller);
    }
    context.frame = &frame;
    context.options->CollectEventsOption = 5;  // every event
    quarn::test::GuiReaderTest::SetLevel(GetParam().level);
  }
  void TearDown() override
  {
    users.reset();
    events.reset();
    host.reset();
    UserWizardTest::TearDown();
  }

  // Whether Door 1 is still logged on at installer level.
  bool InstallerSession()
  {
    CComPtr<IProximityReader> reader = Reader(kPort, 1);
    VARIANT_BOOL on = VARIANT_FALSE;
    ELogonLevel level = llUser;
    return SUCCEEDED(reader->get_IsLoggedOn(&on)) && on == VARIANT_TRUE && SUCCEEDED(reader->get_LogonLevel(&level)) &&
           level == llInstaller;
  }

  // Runs the road on Door 1 (the panes: on every reader); true when it worked on Door 1's
  // installer session.
  bool RoadUsedTheInstallerSession()
  {
    const LONG level = GetParam().level == LOGON_LEVEL_INSTALLER ? llInstaller : llUser;
    switch (GetParam().road) {
    case SessionRoad::ReaderLogon: {
      CReaderInfo record(Reader(kPort, 1), 0);
      return EnsureReaderLoggedOn(&record, false, {level}) && InstallerSession();
    }
    case SessionRoad::KnownLoggedOn: {
      CReaderInfo record(Reader(kPort, 1), 0);
      record.SetSoftwareMode(smApplication);
      return IsReaderKnownLoggedOn(record, level) && InstallerSession();
    }
    case SessionRoad::ConfigWizardLogon: {
      CReaderInfo record(Reader(kPort, 1), 0);
      ConfigLogon page(0, context, nullptr);
      page.LogOnReader(record, level, false);
      return InstallerSession();
    }
    case SessionRoad::UsersPane: {
      users = std::make_unique<quarn::panes::CPageUsers>(context, true);
      host = std::make_unique<QWidget>();
      users->Create(host.get(), 0);
      messages.answers = {{quarn::shell::MessageAnswer::No, 0}};
      EXPECT_TRUE(users->Activate());
      EXPECT_TRUE(PumpUntil([&] { return !users->IsReadPending(); }));
      return users->FindChain(101) != nullptr && InstallerSession();
    }
    case SessionRoad::EventsPane: {
      events = std::make_unique<CPageEvents>(context, true, CPageEvents::kAllEvents);
      host = std::make_unique<QWidget>();
      EXPECT_TRUE(events->Create(host.get(), 0));
      // The logon dialog a reader not logged on opens is cancelled.
      launcher.handler = [](const quarn::shell::DialogRequest&) { return 2; };
      messages.answers = {{quarn::shell::MessageAnswer::No, 0}};
      events->Activate();
      EXPECT_TRUE(PumpUntil([&] { return !events->ReadPending(); }));
      for (const auto& record : events->Model().Records())
        if (record.reader == QStringLiteral("Door 1"))
          return InstallerSession();
      return false;
    }
    case SessionRoad::TransferSource: {
      Show(new CTransferSettingsWizard(context, 0, u"", nullptr, 1));
      EXPECT_EQ(Page(), 439);
      auto* list = Child<QTreeView>("sourceList");
      auto* rows = qobject_cast<QStandardItemModel*>(list->model());
      for (int row = 0; row < rows->rowCount(); ++row)
        if (rows->item(row, 0)->text() == QStringLiteral("Door 1"))
          list->selectionModel()->select(rows->index(row, 0),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      EXPECT_TRUE(Next());
      return Page() != 439 && InstallerSession();
    }
    }
    return false;
  }

  quarn::test::FakeFrame frame;
  std::unique_ptr<quarn::panes::CPageUsers> users;
  std::unique_ptr<CPageEvents> events;
  std::unique_ptr<QWidget> host;
};

TEST_P(InstallerSessionRoads, OnlyAnInstallerWorksOnAnInstallersSession)
{
  ASSERT_TRUE(InstallerSession());
  EXPECT_EQ(RoadUsedTheInstallerSession(), GetParam().level == LOGON_LEVEL_INSTALLER);
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, InstallerSessionRoads,
                         testing::Values(RoadCase{SessionRoad::ReaderLogon, LOGON_LEVEL_INSTALLER},
                                         RoadCase{SessionRoad::ReaderLogon, LOGON_LEVEL_USER},
                                         RoadCase{SessionRoad::KnownLoggedOn, LOGON_LEVEL_INSTALLER},
                                         RoadCase{SessionRoad::KnownLoggedOn, LOGON_LEVEL_USER},
                                         RoadCase{SessionRoad::ConfigWizardLogon, LOGON_LEVEL_INSTALLER},
                                         RoadCase{SessionRoad::ConfigWizardLogon, LOGON_LEVEL_USER},
                                         RoadCase{SessionRoad::UsersPane, LOGON_LEVEL_INSTALLER},
                                         RoadCase{SessionRoad::UsersPane, LOGON_LEVEL_USER},
                                         RoadCase{SessionRoad::EventsPane, LOGON_LEVEL_INSTALLER},
                                         RoadCase{SessionRoad::EventsPane, LOGON_LEVEL_USER},
                                         RoadCase{SessionRoad::TransferSource, LOGON_LEVEL_INSTALLER},
                                         RoadCase{SessionRoad::TransferSource, LOGON_LEVEL_USER}),
                         RoadCaseName);

}  // namespace
