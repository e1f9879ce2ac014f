// The parameters pane on a simulated reader: the list by category, writing changes,
// refused values, defaults, export and import, printing and leaving with changes.
#include "EventLoopWaits.h"
#include "ParametersFixture.h"

#include "gui/controls/PropertyCombo.h"
#include "gui/controls/PropertyDate.h"
#include "gui/controls/PropertyEdit.h"
#include "gui/controls/PropertyHyperLink.h"

#include <QFile>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <optional>

namespace {

using namespace quarn::test;
using quarn::shell::DialogId;
using quarn::shell::MessageAnswer;
using P = quarn::sim::SimParameter;

QStringList CategoryCaptions(CPageParameters& pane)
{
  QStringList captions;
  for (int c = 0; c < pane.List()->Model()->CategoryCount(); ++c)
    captions << pane.List()->Model()->Category(c)->name;
  return captions;
}

// The caption of the category that shows the item.
QString CategoryOf(CPageParameters& pane, const CProperty* item)
{
  PropertyListModel* model = pane.List()->Model();
  const int index = model->IndexOf(item);
  for (int c = 0; c < model->CategoryCount(); ++c)
    if (model->Category(c)->items.contains(index))
      return model->Category(c)->name;
  return {};
}

QByteArray ReadFile(const QString& path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(ParametersPaneTest, ShowsTheParametersByCategoryAsTheReaderDescribesThem)
{
  Sim([](quarn::sim::CSimReader& r) {
    r.parameters.table[45].attributes |= P::kReadOnly;
    r.parameters.SetValue(17, 5);  // installer options: entries 1 and 4
    r.parameters.SetValue(12, 1);
  });
  ConnectAndLogOn();
  CPageParameters& pane = ActivePane();

  EXPECT_EQ(CategoryCaptions(pane),
            (QStringList{QStringLiteral("User"), QStringLiteral("Installer"), QStringLiteral("Event logging"),
                         QStringLiteral("Anti-passback"), QStringLiteral("Time zones"), QStringLiteral("Unlock zone"),
                         QStringLiteral("Miscellaneous")}));
  EXPECT_EQ(pane.RequestedCount(), 60);
  EXPECT_EQ(frame.status[quarn::shell::spMain], QStringLiteral("Ready"));

  // A number with the reader's range.
  auto* doorOpen = dynamic_cast<CPropertyEdit*>(pane.ItemOf(13));
  ASSERT_NE(doorOpen, nullptr);
  EXPECT_EQ(CategoryOf(pane, doorOpen), QStringLiteral("User"));
  EXPECT_EQ(doorOpen->GetValue().toInt(), 5);
  EXPECT_EQ(std::make_pair(doorOpen->Minimum(), doorOpen->Maximum()), std::make_pair(1, 60));
  // One choice of the named values; bit flags as several choices with the text of 0 as none.
  auto* lock = dynamic_cast<CPropertyCombo*>(pane.ItemOf(12));
  ASSERT_NE(lock, nullptr);
  EXPECT_FALSE(lock->IsMultiple());
  EXPECT_EQ(lock->GetValue().toInt(), 1);
  auto* options = dynamic_cast<CPropertyCombo*>(pane.ItemOf(17));
  ASSERT_NE(options, nullptr);
  EXPECT_TRUE(options->IsMultiple());
  EXPECT_EQ(options->GetValue().toList(), (QVariantList{1, 4}));
  EXPECT_EQ(options->DisplayText().count(QStringLiteral(", ")), 1);
  // Times of day, texts, and access codes as a link that never shows the code.
  auto* unlock = dynamic_cast<CPropertyDate*>(pane.ItemOf(28));
  ASSERT_NE(unlock, nullptr);
  EXPECT_EQ(unlock->DisplayText(), QStringLiteral("08:00"));
  EXPECT_EQ(CategoryOf(pane, pane.ItemOf(38)), QStringLiteral("Miscellaneous"));
  EXPECT_EQ(pane.ItemOf(38)->GetValue().toString(), QStringLiteral("Front door"));
  for (LONG code : {21, 24, 25}) {
    auto* link = dynamic_cast<CPropertyHyperLink*>(pane.ItemOf(code));
    ASSERT_NE(link, nullptr) << code;
    EXPECT_EQ(link->DisplayText(), QStringLiteral("Change access code"));
  }
  EXPECT_TRUE(pane.ItemOf(45)->IsReadOnly());
  EXPECT_FALSE(pane.ItemOf(13)->IsReadOnly());
  // Parameters that no category lists are not shown.
  for (LONG hidden : {7, 9, 19, 31, 48})
    EXPECT_EQ(pane.ItemOf(hidden), nullptr) << hidden;
  EXPECT_FALSE(pane.Dialog()->ApplyButton()->isEnabled());
}

TEST_F(ParametersPaneTest, RefreshReadsTheReaderAlsoWhenTheListCameFromWhatTheApiHeld)
{
  ConnectAndLogOn();
  // Collected before (an earlier pane of this reader): the pane shows what the API holds.
  CComPtr<IParameterDatabase> database;
  ASSERT_EQ(S_OK, Reader(kParametersPort, kAddress)->get_ParameterDatabase(&database));
  LONG collected = 0;
  ASSERT_EQ(S_OK, database->CollectParameters(VARIANT_FALSE, static_cast<ENVP>(0), static_cast<ENVP>(60), &collected));
  CPageParameters& pane = ActivePane();
  ASSERT_NE(pane.ItemOf(13), nullptr);
  EXPECT_EQ(pane.ItemOf(13)->GetValue().toInt(), 5);

  // Changed on the reader behind the program's back: F5 reads it.
  Sim([](quarn::sim::CSimReader& r) { r.parameters.SetValue(13, 33); });
  for (int command : {quarn::shell::pcRefresh, quarn::shell::pcSaveAs, quarn::shell::pcPrint})
    EXPECT_TRUE(pane.QueryCommand(command, 0, 0)) << command;
  ASSERT_TRUE(pane.DoCommand(quarn::shell::pcRefresh, {}, 0));
  ASSERT_TRUE(WaitForRead());
  ASSERT_NE(pane.ItemOf(13), nullptr);
  EXPECT_EQ(pane.ItemOf(13)->GetValue().toInt(), 33);
}

TEST_F(ParametersPaneTest, WithTimeSchemesInUseTheTimeZonesCategoryGoes)
{
  CRegistry key;
  ASSERT_EQ(ERROR_SUCCESS,
            key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Configuration", CRegistry::OpenCreate));
  key.SetDWORD(u"UseTimeSchemes", 1);
  ConnectAndLogOn();
  CPageParameters& pane = ActivePane();
  EXPECT_FALSE(CategoryCaptions(pane).contains(QStringLiteral("Time zones")));
  EXPECT_EQ(pane.ItemOf(35), nullptr);
  EXPECT_NE(pane.ItemOf(28), nullptr);
}

TEST_F(ParametersPaneTest, ApplyWritesTheChangedValuesToTheReader)
{
  ConnectAndLogOn();
  CPageParameters& pane = ActivePane();
  Edit(13, 20);
  Edit(17, QVariantList{2, 4});
  Edit(12, 2);
  Edit(28, QTime(9, 30));
  Edit(38, QStringLiteral("Back door"));
  // A number beyond the item's range is written as its limit.
  Edit(14, 150);
  EXPECT_TRUE(pane.IsModified());
  ASSERT_TRUE(pane.Dialog()->ApplyButton()->isEnabled());
  QTest::mouseClick(pane.Dialog()->ApplyButton(), Qt::LeftButton);
  ASSERT_TRUE(Applied());

  EXPECT_EQ(SimValue(13), 20u);
  EXPECT_EQ(SimValue(17), 6u);
  EXPECT_EQ(SimValue(12), 2u);
  EXPECT_EQ(SimValue(28), 9u * 60 + 30);
  EXPECT_EQ(SimValue(14), 60u);
  EXPECT_EQ(FromSim<std::string>([](quarn::sim::CSimReader& r) { return r.name; }), "Back door");
  EXPECT_EQ(current->GetName(), u"Back door");
  EXPECT_TRUE(messages.calls.empty());
  EXPECT_FALSE(pane.IsModified());
  EXPECT_FALSE(pane.Dialog()->ApplyButton()->isEnabled());
  // Card reading is on again.
  EXPECT_EQ(FromSim<WORD>([](quarn::sim::CSimReader& r) { return r.rfidMode; }), 256);
  // The status bar confirms the write and tells the range the too large value was put into,
  // once what the write's end started is over.
  ASSERT_TRUE(bus->WaitIdle() && quarn::test::RunPostedEvents());
  const CProperty* clamped = pane.ItemOf(14);
  EXPECT_EQ(frame.status[quarn::shell::spMain],
            quarn::shell::ResourceString(13109) + QStringLiteral("  ") +
                quarn::shell::ResourceString(13111, clamped->Name().toStdU16String(), u"150",
                                             static_cast<LONG>(clamped->Minimum()), 60L, 60L));
}

TEST_F(ParametersPaneTest, AValueTheReaderRefusesIsReportedAndKeptAsAChange)
{
  ConnectAndLogOn();
  CPageParameters& pane = ActivePane();
  // The reader's range got narrower since it was read: it refuses 50.
  Sim([](quarn::sim::CSimReader& r) { r.parameters.table[14].maximum = 30; });
  Edit(14, 50);
  Edit(13, 7);
  messages.answers = {MessageAnswer::Yes, MessageAnswer::No};
  pane.Apply();
  ASSERT_TRUE(Applied());

  ASSERT_EQ(messages.TextIds(), (std::vector<UINT>{9709, 9709}));  // tried again once
  EXPECT_TRUE(messages.calls[0].text.contains(pane.ItemOf(14)->Name()));
  EXPECT_EQ(SimValue(14), 10u);
  EXPECT_EQ(SimValue(13), 7u);  // the others are written all the same
  EXPECT_TRUE(pane.IsModified());
  EXPECT_TRUE(pane.Dialog()->ApplyButton()->isEnabled());
  ASSERT_TRUE(bus->WaitIdle() && quarn::test::RunPostedEvents());
  EXPECT_EQ(frame.status[quarn::shell::spMain], quarn::shell::ResourceString(13110));  // no success shown
}

// The reader tells which logon level may change each parameter. At user level what a user may
// not change is greyed and never written; a write the reader refuses all the same is asked
// about as any failed write (9709, No goes on), with its cause (the level the reader is logged
// on at, or a logon it does not take), and the change stays to be applied.
TEST_F(ParametersPaneTest, EachLevelChangesWhatTheReaderLetsItAndARefusalIsToldWithItsCause)
{
  // Door close time (14) only a user may change; the Wiegand format (44) is read-only.
  Sim([](quarn::sim::CSimReader& r) {
    r.parameters.table[14].attributes = static_cast<BYTE>(r.parameters.table[14].attributes & ~P::kInstaller);
    r.parameters.table[44].attributes |= P::kReadOnly;
  });
  ConnectAndLogOn();
  constexpr DWORD kUser = LOGON_LEVEL_USER;
  constexpr DWORD kInstaller = LOGON_LEVEL_INSTALLER;
  struct Case {
    const char* what;
    DWORD account;
    ELogonLevel session;  // the level the reader is logged on at
    LONG number;
    int value;
    bool greyed;
    UINT cause;              // 0: written
    bool withdrawn = false;  // the reader took the user's right away after the read
  } cases[] = {
      {"user: user and installer", kUser, llUser, 13, 20, false, 0},
      {"user: user only", kUser, llUser, 14, 25, false, 0},
      {"user: installer only", kUser, llUser, 12, 2, true, 0},
      {"user: read-only", kUser, llUser, 44, 1, true, 0},
      {"installer: user and installer", kInstaller, llInstaller, 13, 21, false, 0},
      {"installer: user only (refused by the reader)", kInstaller, llInstaller, 14, 26, false, 13442},
      {"installer: installer only", kInstaller, llInstaller, 12, 1, false, 0},
      {"installer: read-only", kInstaller, llInstaller, 44, 1, true, 0},
      {"installer account, reader at user level: installer only", kInstaller, llUser, 12, 2, false, 13441},
      {"user: a right withdrawn since the read", kUser, llUser, 13, 9, false, 13442, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLevel(c.account);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(S_OK, Reader(kParametersPort, kAddress)
                        ->Logon(c.session, c.session == llUser ? kUserPin : kInstallerPin, VARIANT_TRUE, &ok));
    CPageParameters& page = ActivePane();
    // Read anew: the API sends a value it wrote again at the next Apply.
    page.DoCommand(quarn::shell::pcRefresh, {}, 0);
    ASSERT_TRUE(WaitForRead());
    messages.calls.clear();
    // The task pane says why some values are greyed, at user level only.
    const auto& info = frame.taskPane.sections.at(1)->texts;
    EXPECT_EQ(std::count(info.begin(), info.end(), quarn::shell::ResourceString(13440)), c.account == kUser ? 1 : 0);
    CProperty* item = page.ItemOf(c.number);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->IsReadOnly(), c.greyed);
    if (c.withdrawn)
      Sim([&](quarn::sim::CSimReader& r) {
        r.parameters.table[static_cast<BYTE>(c.number)].attributes &= static_cast<BYTE>(~P::kUser);
      });
    const DWORD before = SimValue(static_cast<BYTE>(c.number));
    if (!c.greyed) {
      Edit(c.number, c.value);
      if (c.cause)
        messages.answers = {{MessageAnswer::No, 9709}};
      page.Apply();
      ASSERT_TRUE(Applied());
    }
    if (c.cause) {
      ASSERT_EQ(messages.TextIds(), std::vector<UINT>{9709});
      EXPECT_EQ(messages.calls[0].buttons, quarn::shell::MessageButtons::YesNoCancel);
      EXPECT_TRUE(messages.calls[0].text.startsWith(quarn::shell::ResourceString(9709, item->Name().toStdU16String())));
      EXPECT_TRUE(
          messages.calls[0].text.contains(quarn::shell::ResourceString(c.cause, item->Name().toStdU16String())));
      EXPECT_EQ(SimValue(static_cast<BYTE>(c.number)), before);
      EXPECT_TRUE(page.IsModified());
      EXPECT_EQ(frame.status[quarn::shell::spMain], quarn::shell::ResourceString(13110));
    } else {
      EXPECT_TRUE(messages.calls.empty());
      EXPECT_EQ(SimValue(static_cast<BYTE>(c.number)), c.greyed ? before : static_cast<DWORD>(c.value));
    }
    if (c.withdrawn)
      Sim([&](quarn::sim::CSimReader& r) { r.parameters.table[static_cast<BYTE>(c.number)].attributes |= P::kUser; });
    page.Deactivate(1);
    pane.reset();
  }

  // The defaults at user level leave what only an installer may change.
  Sim([](quarn::sim::CSimReader& r) {
    r.parameters.SetValue(13, 30);
    r.parameters.SetValue(12, 2);
  });
  SetLevel(kUser);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, Reader(kParametersPort, kAddress)->Logon(llUser, kUserPin, VARIANT_TRUE, &ok));
  CPageParameters& page = ActivePane();
  page.DoCommand(quarn::shell::pcRefresh, {}, 0);
  ASSERT_TRUE(WaitForRead());
  messages.calls.clear();
  bus->ClearFrames();
  messages.answers = {MessageAnswer::Yes};
  page.DoCommand(quarn::shell::pcMenuCommand, CPageParameters::kMenuSetDefaults, 0);
  ASSERT_TRUE(Applied());
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{9700});
  EXPECT_EQ(SimValue(13), 5u);
  EXPECT_EQ(SimValue(12), 2u);
  // No write was refused: only what the level may change was sent.
  for (const quarn::sim::SimFrameRecord& sent : bus->Frames())
    EXPECT_FALSE(sent.answer.size() > 4 && sent.answer[4] == 0xFE) << int(sent.request.code);
}

TEST_F(ParametersPaneTest, ResetToDefaultsWritesTheReadersDefaults)
{
  struct Case {
    const char* name;
    std::optional<DWORD> resetPollTime;
    DWORD pollTimeAfter;
  } cases[] = {{"poll time reset when the setting is absent", std::nullopt, 10},
               {"poll time kept when the setting is 0", 0, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim([](quarn::sim::CSimReader& r) {
      r.parameters.SetValue(13, 30);
      r.parameters.table[12].attributes |= P::kResetRequired;
      r.parameters.SetValue(12, 2);
      r.parameters.table[19].attributes |= P::kRange;
      r.parameters.table[19].minimum = 1;
      r.parameters.table[19].maximum = 255;
      r.parameters.table[19].byDefault = 10;
      r.parameters.SetValue(19, 50);
    });
    CRegistry settings;
    ASSERT_EQ(ERROR_SUCCESS, settings.Open(HKEY_CURRENT_USER, u"Software\\Tarvelo\\Quarn", CRegistry::OpenCreate));
    if (c.resetPollTime)
      settings.SetDWORD(u"ResetPollTimeParameter", *c.resetPollTime);
    else
      settings.DeleteValue(u"ResetPollTimeParameter");
    const bool first = !context.api;
    if (first)
      ConnectAndLogOn();
    CPageParameters& page = ActivePane();
    if (!first) {  // the reader changed since its parameters were read
      page.DoCommand(quarn::shell::pcRefresh, {}, 0);
      ASSERT_TRUE(WaitForRead());
    }
    launcher.requests.clear();
    messages.calls.clear();

    messages.answers = {MessageAnswer::No};
    ASSERT_TRUE(page.QueryCommand(quarn::shell::pcMenuCommand, CPageParameters::kMenuSetDefaults, 0));
    page.DoCommand(quarn::shell::pcMenuCommand, CPageParameters::kMenuSetDefaults, 0);
    EXPECT_FALSE(page.IsApplying());
    EXPECT_EQ(SimValue(13), 30u);

    messages.answers = {MessageAnswer::Yes};
    page.DoCommand(quarn::shell::pcMenuCommand, CPageParameters::kMenuSetDefaults, 0);
    ASSERT_TRUE(Applied());  // the defaults are written on a worker
    EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{9700, 9700}));
    EXPECT_EQ(SimValue(13), 5u);
    EXPECT_EQ(SimValue(12), 0u);
    EXPECT_EQ(SimValue(19), c.pollTimeAfter);
    // Lock type needs a reset: the reset dialog starts at once.
    ASSERT_EQ(launcher.requests.size(), 1u);
    EXPECT_EQ(launcher.requests[0].id, DialogId::ResetReader);
    EXPECT_EQ(launcher.requests[0].flags[0], 1);
    EXPECT_EQ(launcher.requests[0].flags[1], 0);
    // The list shows the reader's values again.
    ASSERT_TRUE(WaitForRead());
    EXPECT_EQ(page.ItemOf(13)->GetValue().toInt(), 5);
    EXPECT_FALSE(page.IsModified());
    page.Deactivate(1);
  }
}

TEST_F(ParametersPaneTest, ExportAndImportMakeARoundTrip)
{
  Sim([](quarn::sim::CSimReader& r) {
    r.parameters.SetValue(13, 25);
    r.parameters.SetValue(34, 12);
  });
  ConnectAndLogOn();
  CPageParameters& pane = ActivePane();
  const QString full = QString::fromStdString((m_root / "parameters.xml").string());
  const QString simple = QString::fromStdString((m_root / "simple.xml").string());
  messages.answers = {MessageAnswer::Yes, MessageAnswer::No, MessageAnswer::Cancel};
  files.results = {quarn::shell::FileDialogResult{full, 0}, quarn::shell::FileDialogResult{simple, 0}};
  ASSERT_TRUE(pane.QueryCommand(quarn::shell::pcSaveAs, 0, 0));
  EXPECT_TRUE(pane.DoCommand(quarn::shell::pcSaveAs, {}, 0));
  EXPECT_TRUE(pane.DoCommand(quarn::shell::pcSaveAs, {}, 0));
  EXPECT_FALSE(pane.DoCommand(quarn::shell::pcSaveAs, {}, 0));  // cancelled: no file dialog
  EXPECT_EQ(files.requests.size(), 2u);
  EXPECT_EQ(messages.TextIds(), (std::vector<UINT>{9707, 9707, 9707}));

  const QByteArray exported = ReadFile(full);
  EXPECT_TRUE(exported.contains("<Number>13</Number>")) << exported.left(400).constData();
  EXPECT_TRUE(exported.contains("<Number>10</Number>"));
  EXPECT_FALSE(ReadFile(simple).contains("<Number>10</Number>"));  // the simple form leaves it out
  // Access codes never leave the reader in the clear.
  for (const QByteArray& file : {exported, ReadFile(simple)}) {
    EXPECT_FALSE(file.contains(QByteArray::number(kInstallerPin)));
    EXPECT_FALSE(file.contains(QByteArray::number(kUserPin)));
  }

  // The values change; importing the file puts them back.
  Edit(13, 40);
  Edit(34, 99);
  pane.Apply();
  ASSERT_TRUE(Applied());
  ASSERT_EQ(SimValue(13), 40u);
  files.results = {quarn::shell::FileDialogResult{full, 0}};
  CComPtr<IProximityReader> reader = Reader(kParametersPort, kAddress);
  launcher.handler = [&](const quarn::shell::DialogRequest& request) {
    EXPECT_EQ(request.id, DialogId::TransferSettingsWizard);
    EXPECT_EQ(request.flags[0], 0x44);  // from a file, parameters
    EXPECT_EQ(request.flags[1], 2);     // the options page
    EXPECT_EQ(request.text, full);
    CComQIPtr<IXMLBase> xml(reader.p);
    return xml && SUCCEEDED(
                      xml->Upload(CComBSTR(request.text.toStdU16String()), ftXML, uoParameterDatabase, VARIANT_FALSE))
               ? 1
               : 2;
  };
  EXPECT_TRUE(pane.DoCommand(quarn::shell::pcOpen, {}, 0));
  EXPECT_EQ(files.requests.back().kind, quarn::shell::FileDialogRequest::Kind::Open);
  EXPECT_EQ(SimValue(13), 25u);
  EXPECT_EQ(SimValue(34), 12u);
  // The written values reach the list through the database's change events.
  EXPECT_TRUE(PumpUntil([&] { return pane.ItemOf(13)->GetValue().toInt() == 25; }));
}

TEST_F(ParametersPaneTest, ThePrintedPageListsTheCategoriesWithoutTheAccessCodes)
{
  ConnectAndLogOn();
  CPageParameters& pane = ActivePane();
  ASSERT_TRUE(pane.DoCommand(quarn::shell::pcPrintPreview, {}, 0));
  ASSERT_EQ(frame.printer.jobs.size(), 1u);
  EXPECT_TRUE(frame.printer.jobs[0].preview);
  EXPECT_EQ(frame.printer.jobs[0].header, QStringLiteral("Parameters - Front door&b&p - &P"));
  const QString page = QString::fromUtf8(ReadFile(frame.printer.pages[0]));
  EXPECT_TRUE(page.contains(QStringLiteral("class='infotitle'>Anti-passback<")));
  EXPECT_TRUE(page.contains(QStringLiteral("Door open time")));
  EXPECT_FALSE(page.contains(QString::number(kInstallerPin)));
  EXPECT_FALSE(page.contains(QString::number(kUserPin)));
  // A parameter that no category lists is not printed either.
  EXPECT_FALSE(page.contains(QStringLiteral("Default user group")));
}

TEST_F(ParametersPaneTest, LeavingWithChangesAsksOnce)
{
  struct Case {
    MessageAnswer answer;
    DWORD written;
  } cases[] = {{MessageAnswer::Yes, 33}, {MessageAnswer::No, 5}, {MessageAnswer::Cancel, 5}};
  ConnectAndLogOn();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    Sim([](quarn::sim::CSimReader& r) { r.parameters.SetValue(13, 5); });
    CPageParameters& pane = ActivePane();
    messages.calls.clear();
    Edit(13, 33);
    messages.answers = {c.answer};
    EXPECT_TRUE(pane.Deactivate(0));
    ASSERT_TRUE(Applied());
    EXPECT_EQ(messages.TextIds(), std::vector<UINT>{9706});
    EXPECT_EQ(SimValue(13), c.written);
    EXPECT_FALSE(pane.IsModified());
  }
  // Leaving as the reader view goes asks nothing.
  CPageParameters& pane = ActivePane();
  messages.calls.clear();
  Edit(13, 44);
  pane.Deactivate(1);
  EXPECT_TRUE(messages.calls.empty());
  EXPECT_EQ(SimValue(13), 5u);
}

}  // namespace
