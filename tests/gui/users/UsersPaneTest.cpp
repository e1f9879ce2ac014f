// The users pane on simulated readers through the real API: one row per card with its
// readers in address order, the filter, the grouping table, the removal event during the
// pane's own removal, and the one-reader timer.
#include "CutTexts.h"
#include "UsersFixture.h"

#include "gui/shell/base/UserInfo.h"
#include "platform/registry/Registry.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

using quarn::panes::colCardNumber;
using quarn::panes::colLevel;
using quarn::panes::colName;
using quarn::panes::colReaders;
using quarn::panes::CPageUsers;

class UsersPane : public quarn::test::UsersPaneTest {};

TEST_F(UsersPane, OneCardInThreeReadersIsOneRowWithTheReadersInAddressOrderAndTheNamesJoined)
{
  // The same card under three names; the bus lists the readers as 3, 1, 2.
  AddSimUser(3, SimUser(77, "Carla"));
  AddSimUser(1, SimUser(77, "Anna"));
  AddSimUser(2, SimUser(77, "Anna"));
  AddSimUser(2, SimUser(78, "Ben"));
  ConnectAndLogOn();
  auto pane = ActivePane(true);

  ASSERT_EQ(pane->UserCount(), 2);
  ASSERT_EQ(pane->Model().RowCount(), 2);
  const int row = RowOfCard(*pane, QStringLiteral("77"));
  ASSERT_GE(row, 0);
  EXPECT_EQ(pane->Model().Text(row, colReaders), QStringLiteral("Door A, Door B, Door C"));
  EXPECT_EQ(pane->Model().Text(row, colName), QStringLiteral("Anna, Carla"));
  // The chain holds one record per reader, lowest address first.
  std::vector<SHORT> addresses;
  for (CUserInfo* record = pane->Model().Row(row).record; record; record = record->GetNext())
    addresses.push_back(record->networkAddress);
  EXPECT_EQ(addresses, (std::vector<SHORT>{1, 2, 3}));
  EXPECT_EQ(frame.status[quarn::shell::spMain], quarn::shell::ResourceString(57345));
  // At the pane's size every text is whole (the card type "Standard proximity card" was cut).
  QCoreApplication::processEvents();
  auto* view = qobject_cast<QTreeView*>(pane->Window());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(quarn::test::CutTexts(view), QStringList());
}

TEST_F(UsersPane, TheFilterShowsTheFolderOnly)
{
  AddSimUser(1, SimUser(10, "Level zero group two", 0, 2));
  AddSimUser(1, SimUser(11, "Level one group two", 1, 2));
  AddSimUser(1, SimUser(12, "Level one group three", 1, 3));
  AddSimUser(1, SimUser(13, "Master", 7, 2));
  ConnectAndLogOn();
  MakeCurrent(1);
  struct Case {
    bool timeSchemes;
    LONG filter;
    std::vector<QString> names;
  };
  const Case cases[] = {
      {false, -1, {"Level zero group two", "Level one group two", "Level one group three", "Master"}},
      {false, 1, {"Level one group two", "Level one group three"}},
      {false, 0, {"Level zero group two"}},
      {true, 2, {"Level zero group two", "Level one group two"}},  // the level-7 user is never in a folder
      {true, 3, {"Level one group three"}},
  };
  for (const auto& c : cases) {
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS,
              key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Configuration", CRegistry::OpenCreate));
    key.SetDWORD(u"UseTimeSchemes", c.timeSchemes ? 1 : 0);
    auto pane = ActivePane(false, c.filter);
    std::vector<QString> names;
    for (int row : pane->Model().ListOrder())
      names.push_back(pane->Model().Text(row, colName));
    std::sort(names.begin(), names.end());
    auto expected = c.names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << "filter " << c.filter << " time schemes " << c.timeSchemes;
    pane->Deactivate(0);
  }
}

TEST_F(UsersPane, EmptyPaneTextsFollowFilterAndSetting)
{
  ConnectAndLogOn();
  MakeCurrent(2);
  struct Case {
    DWORD timeSchemes;
    LONG filter;
    UINT text;
  };
  for (const Case& c : {Case{0, -1, 4009}, Case{1, 4, 4032}, Case{0, 1, 4036}}) {
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS,
              key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Configuration", CRegistry::OpenCreate));
    key.SetDWORD(u"UseTimeSchemes", c.timeSchemes);
    auto pane = ActivePane(false, c.filter);
    EXPECT_EQ(pane->EmptyText(), quarn::shell::ResourceString(c.text));
    pane->Deactivate(0);
  }
}

// A read that fails is never shown as an empty reader: the list names the readers that did
// not answer (and asks about them once); the others' users are shown and counted.
TEST_F(UsersPane, AFailedReadNamesItsReadersInsteadOfAnEmptyList)
{
  AddSimUser(3, SimUser(90, "Kept"));
  AddSimUser(3, SimUser(91, "Also kept"));
  AddSimUser(2, SimUser(92, "Lost"));
  AddSimUser(1, SimUser(93, "Solo"));
  ConnectAndLogOn();
  struct Case {
    const char* name;
    SHORT current;  // 0: all readers
    std::vector<BYTE> silent;
    std::vector<QString> named;
    int rows;
    QString count;
  };
  // Each reader fails at most once: a reader that did not answer is not asked the same way
  // again by the next case.
  const Case cases[] = {
      {"all readers, one silent", 0, {2}, {"Door B"}, 3, QStringLiteral("3 users")},
      {"one reader read, its one user", 1, {}, {}, 1, QStringLiteral("1 user")},
      {"one reader, silent", 3, {3}, {"Door C"}, 0, quarn::shell::ResourceString(13113)},  // no count of it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.calls.clear();
    if (c.current)
      MakeCurrent(c.current);
    quarn::sim::SimFault silence;
    silence.kind = quarn::sim::SimFault::Silence;
    silence.count = -1;
    for (BYTE a : c.silent)
      bus->InjectFault(a, silence);
    // Not read again: No to the question that names the readers.
    messages.answers.clear();
    if (!c.named.empty())
      messages.answers = {{quarn::shell::MessageAnswer::No, 4025}, {quarn::shell::MessageAnswer::No, 4025}};
    auto pane = ActivePane(c.current == 0);
    pane->ReadUsers(true);  // a read from the readers, not from what the API holds
    ASSERT_TRUE(WaitForRead(*pane));
    bus->ClearFaults();
    EXPECT_EQ(pane->Model().RowCount(), c.rows);
    EXPECT_EQ(frame.status[quarn::shell::spCount], c.count);
    const QString text = pane->EmptyText();
    if (c.rows > 0) {
      EXPECT_TRUE(text.isEmpty()) << text.toStdString();
    } else {
      EXPECT_NE(text, quarn::shell::ResourceString(4009));
      EXPECT_TRUE(text.startsWith(QStringLiteral("The users of "))) << text.toStdString();
      for (const QString& name : c.named)
        EXPECT_TRUE(text.contains(name)) << text.toStdString();
    }
    if (c.named.empty()) {
      EXPECT_TRUE(messages.calls.empty());
      pane->Deactivate(0);
      context.currentReader = nullptr;
      continue;
    }
    ASSERT_FALSE(messages.calls.empty());
    EXPECT_EQ(messages.calls.back().textId, 4025u);
    for (const QString& name : c.named)
      EXPECT_TRUE(messages.calls.back().text.contains(name)) << messages.calls.back().text.toStdString();
    pane->Deactivate(0);
    context.currentReader = nullptr;
  }
}

// Users made in memory (no reader), handed in as a collection.
class UsersInMemory : public quarn::test::UsersPaneTest {
protected:
  CComPtr<IUser> NewUser(ECardType type, const wchar_t* number, const wchar_t* facility, const wchar_t* name,
                         int level = 0)
  {
    CComObject<CUser>* object = nullptr;
    EXPECT_EQ(S_OK, CComObject<CUser>::CreateInstance(&object));
    CComPtr<IUser> user(object);
    const auto bstr = [](const wchar_t* text) {
      return CComBSTR(std::u16string(text, text + std::wcslen(text)).c_str());
    };
    EXPECT_EQ(S_OK, user->_Init(type, bstr(number), bstr(facility), static_cast<EUserLevel>(level), bstr(name), -1));
    return user;
  }
  CComPtr<ICollection> Collection(const std::vector<CComPtr<IUser>>& users)
  {
    CComPtr<ICollection> collection;
    EXPECT_EQ(S_OK, collection.CoCreateInstance(CLSID_Collection, nullptr, CLSCTX_INPROC_SERVER));
    for (const auto& user : users)
      collection->Add(CComVariant(static_cast<IDispatch*>(user.p)));
    return collection;
  }
  // The group header each name's row is filed under.
  std::map<QString, QString> GroupOfNames(CPageUsers& pane)
  {
    std::map<QString, QString> groups;
    const auto& model = pane.Model();
    for (size_t g = 0; g < model.Groups().size(); ++g)
      for (int row = model.GroupBegin(g); row < model.GroupEnd(g); ++row)
        groups[model.Text(row, colName)] = model.Groups()[g].header;
    return groups;
  }
};

TEST_F(UsersInMemory, GroupingTable)
{
  const QString other = quarn::shell::ResourceString(7029);
  CPageUsers pane(context, false);
  QWidget window;
  pane.Create(&window, 0);
  pane.FillFromCollection(Collection({
      NewUser(ctTarvelo, L"0001234567", L"", L"Bert"),
      NewUser(ctTarvelo, L"0000000089", L"", L"\u00c4rger"),  // an umlaut
      NewUser(ctTarvelo, L"0000000000", L"", L"7 Dwarfs"),
      NewUser(ctHID_H10301_26, L"00042", L"000", L"zelda"),
  }));
  ASSERT_EQ(pane.UserCount(), 4);

  struct Case {
    int column;
    std::map<QString, QString> groups;
  };
  const Case cases[] = {
      {colName, {{"Bert", "B"}, {QString::fromUtf16(u"\u00c4rger"), other}, {"7 Dwarfs", other}, {"zelda", "Z"}}},
      {colCardNumber, {{"Bert", "1"}, {QString::fromUtf16(u"\u00c4rger"), "8"}, {"7 Dwarfs", other}, {"zelda", "4"}}},
      {quarn::panes::colFacilityCode, {{"zelda", other}, {"Bert", other}}},
      {colLevel, {{"Bert", quarn::shell::ResourceString(5000)}}},
  };
  for (const auto& c : cases) {
    pane.SetSort(c.column, true, true);
    pane.SortAndGroup();
    const auto groups = GroupOfNames(pane);
    for (const auto& [name, header] : c.groups)
      EXPECT_EQ(groups.at(name), header) << "column " << c.column << " " << name.toStdString();
  }
  // The other group comes after the letters; the rows of a column sort both ways.
  pane.SetSort(colName, true, true);
  pane.SortAndGroup();
  EXPECT_EQ(pane.Model().Groups().back().header, other);
  // Letters compare without their case, in both directions.
  for (bool ascending : {true, false}) {
    pane.SetSort(colName, ascending, false);
    pane.SortAndGroup();
    std::vector<QString> names;
    for (int row : pane.Model().ListOrder())
      names.push_back(pane.Model().Text(row, colName));
    const auto bert = std::find(names.begin(), names.end(), QStringLiteral("Bert"));
    const auto zelda = std::find(names.begin(), names.end(), QStringLiteral("zelda"));
    EXPECT_EQ(bert < zelda, ascending);
  }
}

// The view shows every group's header across the columns with the group's rows laid out
// under it, after a fill, a column click and a fill that follows; without groups no row spans.
TEST_F(UsersInMemory, GroupHeadersSpanTheColumnsAndShowTheirRows)
{
  CPageUsers pane(context, false);
  QWidget window;
  window.resize(800, 600);
  pane.Create(&window, 0);
  pane.SetSort(colName, true, true);
  const auto users = Collection({
      NewUser(ctTarvelo, L"0000000001", L"", L"Bert"),
      NewUser(ctTarvelo, L"0000000002", L"", L"anna"),
      NewUser(ctTarvelo, L"0000000003", L"", L"Berta"),
      NewUser(ctTarvelo, L"0000000004", L"", L"Carl", 1),
  });
  QTreeView& view = *pane.View();
  const auto& model = pane.Model();
  const auto check = [&](const char* step, size_t groups) {
    SCOPED_TRACE(step);
    ASSERT_EQ(model.Groups().size(), groups);
    for (size_t g = 0; g < groups; ++g) {
      const QModelIndex header = model.index(static_cast<int>(g), 0);
      EXPECT_TRUE(view.isExpanded(header)) << g;
      EXPECT_TRUE(view.isFirstColumnSpanned(static_cast<int>(g), QModelIndex())) << g;
      for (int row = model.GroupBegin(g); row < model.GroupEnd(g); ++row) {
        EXPECT_FALSE(view.isFirstColumnSpanned(model.IndexOf(row).row(), header)) << row;
        EXPECT_FALSE(view.visualRect(model.IndexOf(row)).isEmpty()) << row;
      }
    }
  };
  pane.FillFromCollection(users);
  check("fill by name", 3);  // A, B, C
  pane.OnColumnClick(colLevel);
  check("click on the level", 2);
  pane.FillFromCollection(users);
  check("fill by level", 2);
  pane.SetSort(colName, true, false);
  pane.SortAndGroup();
  ASSERT_FALSE(model.Grouped());
  for (int row = 0; row < model.RowCount(); ++row) {
    EXPECT_FALSE(view.isFirstColumnSpanned(row, QModelIndex())) << row;
    EXPECT_FALSE(view.visualRect(model.IndexOf(row)).isEmpty()) << row;
  }
}

TEST_F(UsersInMemory, ValidPeriodSortsLikeEveryOtherColumn)
{
  CRegistry key;
  ASSERT_EQ(ERROR_SUCCESS,
            key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Configuration", CRegistry::OpenCreate));
  key.SetDWORD(u"UseTimeSchemes", 1);
  auto early = NewUser(ctTarvelo, L"0000000001", L"", L"Early");
  auto late = NewUser(ctTarvelo, L"0000000002", L"", L"Late");
  auto never = NewUser(ctTarvelo, L"0000000003", L"", L"Always");
  early->SetValidPeriod(45000.0, 45100.0);
  late->SetValidPeriod(46000.0, 46100.0);
  CPageUsers pane(context, false);
  QWidget window;
  pane.Create(&window, 0);
  pane.SetUsesTimeSchemes(true);
  pane.FillFromCollection(Collection({late, never, early}));
  for (bool ascending : {true, false}) {
    pane.SetSort(quarn::panes::colValidPeriod, ascending, true);
    pane.SortAndGroup();
    std::vector<QString> names;
    for (int row : pane.Model().ListOrder())
      names.push_back(pane.Model().Text(row, colName));
    const std::vector<QString> up = {"Early", "Late", "Always"};
    const std::vector<QString> down = {"Late", "Early", "Always"};  // "always" stays last
    EXPECT_EQ(names, ascending ? up : down);
    EXPECT_EQ(pane.Model().Groups().back().header, quarn::shell::ResourceString(7040));
  }
}

TEST_F(UsersPane, RemovalEventsDuringTheOwnRemovalKeepTheRecordsAlive)
{
  for (BYTE a : {1, 2, 3})
    AddSimUser(a, SimUser(55, "Dora"));
  AddSimUser(1, SimUser(56, "Emil"));
  ConnectAndLogOn();

  // Counts the removal events that reach the pane while Remove is still running.
  struct Pane : CPageUsers {
    using CPageUsers::CPageUsers;
    HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info) override
    {
      if (type == ptUserdatabaseChange && (subType & sptItemMask) == sptItemRemoved && removing)
        ++removedDuringCall;
      return CPageUsers::OnProcessInfo(type, source, subType, info);
    }
    bool removing = false;
    int removedDuringCall = 0;
  };
  Pane pane(context, true);
  QWidget window;
  pane.Create(&window, 0);
  window.show();
  ASSERT_TRUE(pane.Activate());
  ASSERT_TRUE(WaitForRead(pane));
  ASSERT_EQ(pane.UserCount(), 2);
  pane.SelectRows({RowOfCard(pane, QStringLiteral("55"))});

  // The removal runs on a worker: its events come while it runs, before its end.
  pane.removing = true;
  pane.DoCommand(quarn::shell::pcDelete, {}, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.IsCommandRunning(); }, 30000));
  pane.removing = false;

  EXPECT_EQ(pane.removedDuringCall, 3);
  EXPECT_EQ(pane.UserCount(), 1);
  EXPECT_EQ(pane.Model().RowCount(), 1);
  EXPECT_EQ(pane.FindChain(pane.Model().Row(0).record->cardId)->name, u"Emil");
  for (BYTE a : {1, 2, 3})
    for (const auto& user : SimUsers(a))
      EXPECT_NE(user.cardID, 55u) << "reader " << int(a);
  EXPECT_TRUE(messages.calls.empty());
}

TEST_F(UsersPane, TheOneReaderTimerReadsAgainOnlyWhenTheCountChanged)
{
  AddSimUser(2, SimUser(30, "Fritz"));
  ConnectAndLogOn();
  MakeCurrent(2);
  context.options->AutoReadUsers = 300000;
  auto pane = ActivePane(false);
  ASSERT_EQ(pane->UserCount(), 1);
  const auto readsBefore = bus->Frames().size();

  pane->OnAutoReadTimer();
  EXPECT_TRUE(WaitForRead(*pane));  // the count is asked on a worker
  EXPECT_FALSE(pane->IsReadPending());
  EXPECT_EQ(bus->Frames().size(), readsBefore);  // nothing sent
  EXPECT_EQ(pane->UserCount(), 1);

  // A user arrives while the pane hears nothing of it: the database's count changes.
  CComPtr<IUserDatabase> database;
  ASSERT_EQ(S_OK, Reader(quarn::test::kUsersPort, 2)->get_UserDatabase(&database));
  ASSERT_EQ(S_OK, pane->Unadvise(database));
  CComPtr<IUser> user;
  ASSERT_EQ(S_OK, database->CreateUser(&user));
  user->put_CardType(ctTarvelo);
  user->put_CardNumber(CComBSTR(u"0000000031"));
  user->put_Name(CComBSTR(u"Greta"));
  VARIANT_BOOL saved = VARIANT_FALSE;
  ASSERT_EQ(S_OK, user->Save(VARIANT_TRUE, &saved));
  ASSERT_EQ(VARIANT_TRUE, saved);
  ASSERT_EQ(S_OK, pane->Advise(database));
  ASSERT_TRUE(bus->WaitIdle() && quarn::test::RunPostedEvents());
  EXPECT_EQ(pane->UserCount(), 1);

  pane->OnAutoReadTimer();
  EXPECT_TRUE(WaitForRead(*pane));
  EXPECT_EQ(pane->UserCount(), 2);
  EXPECT_GT(bus->Frames().size(), readsBefore);
}

}  // namespace
