// The reader view's panes on their own: where each kind of view shows (its pane's slot, the
// folder value, the HTML page), and the panes made once a slot from a table where one kind is
// plugged in, place-holders for the others, the window shown and the changes told.
#include "gui/shell/frame/ReaderViewPanes.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using quarn::shell::CPaneBase;
using quarn::shell::CPaneTable;
using quarn::shell::CReaderViewPanes;
using quarn::shell::PaneKind;
using Slot = CReaderViewPanes::Slot;
namespace kinds = quarn::shell::readerview;

TEST(ReaderViewPanesTest, WhereEachViewShows)
{
  struct Case {
    kinds::ViewItem item;
    Slot slot;
    int folder;
    const char* page;
  };
  const Case cases[] = {
      {{kinds::kStart}, CReaderViewPanes::psHtml, 0, "StartPage.htm"},
      {{kinds::kSearch}, CReaderViewPanes::psHtml, 0, "SearchResults.htm"},
      {{kinds::kReader, 1}, CReaderViewPanes::psHtml, 0, "ReaderInfo.htm"},
      {{kinds::kAllReaders}, CReaderViewPanes::psHtml, 0, "AllReaders.htm"},
      {{kinds::kNetwork}, CReaderViewPanes::psHtml, 0, "NetworkInfo.htm"},
      {{kinds::kNetworkInformation}, CReaderViewPanes::psHtml, 0, "NetworkInfo.htm"},
      // Events: the class of events (security 0, configuration 1, all 255).
      {{kinds::kAllSecurityEvents}, CReaderViewPanes::psEventsAll, 0, ""},
      {{kinds::kAllConfigurationEvents}, CReaderViewPanes::psEventsAll, 1, ""},
      {{kinds::kAllAllEvents}, CReaderViewPanes::psEventsAll, 255, ""},
      {{kinds::kReaderSecurityEvents, 1}, CReaderViewPanes::psEventsOne, 0, ""},
      {{kinds::kReaderConfigurationEvents, 1}, CReaderViewPanes::psEventsOne, 1, ""},
      {{kinds::kReaderAllEvents, 1}, CReaderViewPanes::psEventsOne, 255, ""},
      // Users: the group (a level or a time scheme) the item holds, -1 for every user.
      {{kinds::kAllUserGroup, 0, 7}, CReaderViewPanes::psUsersAll, 7, ""},
      {{kinds::kAllAllUsers, 0, 7}, CReaderViewPanes::psUsersAll, -1, ""},
      {{kinds::kReaderUserGroup, 1, 2}, CReaderViewPanes::psUsersOne, 2, ""},
      {{kinds::kReaderAllUsers, 1, 2}, CReaderViewPanes::psUsersOne, -1, ""},
      {{kinds::kReaderParameters, 1}, CReaderViewPanes::psParameters, 0, ""},
      // A time scheme: its id from the low word of the object (the new scheme's -1 stays -1).
      {{kinds::kTimeScheme, 0x10005, 5}, CReaderViewPanes::psTimeSchemes, 5, ""},
      {{kinds::kTimeScheme, -1, -1}, CReaderViewPanes::psTimeSchemes, -1, ""},
      // Groups and unknown kinds show no pane.
      {{kinds::kGroupUsers}, CReaderViewPanes::psCount, 0, ""},
      {{12345}, CReaderViewPanes::psCount, 0, ""},
  };
  for (const Case& c : cases) {
    const CReaderViewPanes::Target target = CReaderViewPanes::TargetOf(c.item);
    EXPECT_EQ(target.slot, c.slot) << c.item.kind;
    EXPECT_EQ(target.folder, c.folder) << c.item.kind;
    EXPECT_EQ(target.page.toStdString(), c.page) << c.item.kind;
  }
  EXPECT_EQ(CReaderViewPanes::KindOf(CReaderViewPanes::psUsersAll), PaneKind::Users);
  EXPECT_EQ(CReaderViewPanes::KindOf(CReaderViewPanes::psEventsOne), PaneKind::Events);
  EXPECT_EQ(CReaderViewPanes::KindOf(CReaderViewPanes::psTimeSchemes), PaneKind::TimeSchemes);
}

class CountedPane : public CPaneBase {
public:
  ~CountedPane() override { delete m_hWnd.data(); }
  bool Create(QWidget* parent, int) override
  {
    m_hWnd = new QWidget(parent);
    return true;
  }
};

TEST(ReaderViewPanesTest, OnePaneASlotPlaceholdersForKindsNotPluggedIn)
{
  // Only the users pane is plugged in; it records how often it is made and its folders.
  std::vector<bool> made;  // the allReaders flag of each pane made
  std::vector<int> folders;
  CPaneTable table;
  table.Plug(
      PaneKind::Users,
      [&](bool allReaders) {
        made.push_back(allReaders);
        return std::make_unique<CountedPane>();
      },
      [&](CPaneBase&, int value) { folders.push_back(value); });
  QWidget host;
  CReaderViewPanes panes(table, &host);
  EXPECT_FALSE(panes.TakeChange()) << "none shown, none told";

  panes.Choose(CReaderViewPanes::TargetOf({kinds::kAllUserGroup, 0, 3}), QStringLiteral("Users"));
  CPaneBase* users = panes.Active();
  ASSERT_TRUE(users);
  EXPECT_TRUE(panes.IsPlugged(CReaderViewPanes::psUsersAll));
  EXPECT_FALSE(users->Window()) << "its window is made when it is shown";
  panes.CreateWindow();
  panes.ShowWindow();
  ASSERT_TRUE(users->Window());
  EXPECT_TRUE(users->Window()->isVisibleTo(&host));
  EXPECT_TRUE(panes.TakeChange());
  EXPECT_FALSE(panes.TakeChange());

  // The same slot again: the same pane, given the new folder; nothing to tell.
  panes.Choose(CReaderViewPanes::TargetOf({kinds::kAllAllUsers}), QStringLiteral("All users"));
  EXPECT_EQ(panes.Active(), users);
  EXPECT_FALSE(panes.TakeChange());
  // The one reader's users pane is a pane of its own.
  panes.Choose(CReaderViewPanes::TargetOf({kinds::kReaderAllUsers, 1}), QStringLiteral("Users"));
  EXPECT_NE(panes.Active(), users);
  EXPECT_EQ(made, (std::vector<bool>{true, false}));
  EXPECT_EQ(folders, (std::vector<int>{3, -1, -1}));

  // The parameters pane nobody plugged in: a place-holder page titled with the view's name,
  // which hides the window shown before.
  panes.Choose(CReaderViewPanes::TargetOf({kinds::kAllUserGroup, 0, 3}), QStringLiteral("Users"));
  panes.ShowWindow();
  panes.Choose(CReaderViewPanes::TargetOf({kinds::kReaderParameters, 1}), QStringLiteral("Parameters"));
  CPaneBase* placeholder = panes.Active();
  ASSERT_TRUE(placeholder);
  EXPECT_FALSE(panes.IsPlugged(CReaderViewPanes::psParameters));
  ASSERT_TRUE(placeholder->Window());
  EXPECT_EQ(placeholder->Window()->objectName().toStdString(), "placeholderPane");
  EXPECT_EQ(placeholder->Window()->property("text").toString().toStdString(), "Parameters");
  panes.ShowWindow();
  EXPECT_FALSE(users->Window()->isVisibleTo(&host));
  EXPECT_TRUE(placeholder->Window()->isVisibleTo(&host));
  EXPECT_TRUE(panes.TakeChange());

  // A group shows nothing: the window shown is hidden.
  panes.Choose(CReaderViewPanes::TargetOf({kinds::kGroupEvents}), QString());
  EXPECT_FALSE(panes.Active());
  panes.ShowWindow();
  EXPECT_FALSE(placeholder->Window()->isVisibleTo(&host));
  EXPECT_TRUE(panes.TakeChange());
  EXPECT_EQ(made.size(), 2u);
}

}  // namespace
