// Save As of the users pane: the listed users are written on the command's worker, every one
// of them, while the window goes on (the stall watchdog); a file that cannot be written is
// told and no file is left, a file there before is left whole when the write fails midway; a
// dialog that cannot be shown writes nothing; a pane left while it writes still writes the
// whole file.
#include "UsersFixture.h"

#include "gui/panes/PaneTextIds.h"
#include "gui/shell/base/ResourceText.h"

#include "platform/resources/ResourceModule.h"
#include "platform/base/Text.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using quarn::panes::CPageUsers;

class UsersSaveAs : public quarn::test::UsersPaneTest {
protected:
  static constexpr int kHolders = 120;

  std::unique_ptr<CPageUsers> PaneOfHolders()
  {
    for (int i = 0; i < kHolders; ++i)
      AddSimUser(2, SimUser(5000 + i, "Holder " + std::to_string(i)));
    ConnectAndLogOn();
    MakeCurrent(2);
    return ActivePane(false);
  }
  QString PathOf(const char* name) const { return QString::fromStdString((m_root / name).string()); }
  // The names the file holds, each as often as it holds it.
  static QStringList HoldersIn(const QString& path)
  {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
      return {};
    QStringList names;
    const QRegularExpression holder(QStringLiteral("Holder \\d+"));
    for (auto match = holder.globalMatch(QString::fromUtf8(file.readAll())); match.hasNext();)
      names << match.next().captured();
    names.sort();
    return names;
  }
  static QStringList AllHolders()
  {
    QStringList names;
    for (int i = 0; i < kHolders; ++i)
      names << QStringLiteral("Holder %1").arg(i);
    names.sort();
    return names;
  }
  static bool CommandOver(const CPageUsers& pane)
  {
    return QTest::qWaitFor([&] { return !pane.IsCommandRunning(); }, 30000);
  }
};

TEST_F(UsersSaveAs, EveryListedUserIsWrittenOnAWorkerAndAFailureIsTold)
{
  auto pane = PaneOfHolders();
  ASSERT_EQ(pane->UserCount(), kHolders);
  const QString path = PathOf("users.xml");
  files.results = {quarn::shell::FileDialogResult{path, 0}};
  watchdog->Reset();
  ASSERT_TRUE(pane->DoCommand(quarn::shell::pcSaveAs, {}, 0));
  EXPECT_TRUE(pane->IsCommandRunning()) << "written on the command's worker";
  ASSERT_TRUE(CommandOver(*pane));
  watchdog->Check();
  EXPECT_EQ(HoldersIn(path), AllHolders());
  EXPECT_TRUE(messages.calls.empty());

  // A file that cannot be written: the operator is told once the write ended, no file is left.
  const QString missing = PathOf("missing/users.xml");
  files.results = {quarn::shell::FileDialogResult{missing, 0}};
  messages.ExpectOk({quarn::panes::text::kErrorSavingFile});
  ASSERT_TRUE(pane->DoCommand(quarn::shell::pcSaveAs, {}, 0));
  ASSERT_TRUE(CommandOver(*pane));
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{quarn::panes::text::kErrorSavingFile});
  EXPECT_FALSE(QFile::exists(missing));

  // A file dialog that cannot be shown: nothing is written, nothing to tell.
  files.fail = true;
  ASSERT_TRUE(QFile::remove(path));
  pane->DoCommand(quarn::shell::pcSaveAs, {}, 0);
  EXPECT_FALSE(pane->IsCommandRunning());
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_EQ(messages.calls.size(), 1u);
}

// The CSV form's transformation writes its first lines and then stops (a write that fails
// midway): the file that was there stays as it was, and the failure is told.
TEST_F(UsersSaveAs, AWriteThatFailsMidwayLeavesTheFileThereWhole)
{
  auto pane = PaneOfHolders();
  // The English module with a CSV stylesheet that stops after its heading.
  const std::filesystem::path module = m_root / "module";
  std::filesystem::create_directories(module / "XSL");
  for (const auto& entry : std::filesystem::directory_iterator(QUARN_LANG_0409_DIR))
    if (entry.path().filename() != "XSL")
      std::filesystem::create_symlink(entry.path(), module / entry.path().filename());
  std::ofstream(module / "XSL" / "998.xsl")
      << "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
         "<xsl:output method=\"text\"/><xsl:template match=\"/\"><xsl:text>Name;Card&#10;</xsl:text>"
         "<xsl:message terminate=\"yes\">stopped</xsl:message></xsl:template></xsl:stylesheet>";
  HMODULE stopping = LoadResourceModuleW(quarn::platform::Utf8ToUtf16(module.string()).c_str());
  ASSERT_TRUE(stopping);
  const QString path = PathOf("kept.csv");
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
  }
  files.results = {quarn::shell::FileDialogResult{path, 1}};
  messages.ExpectOk({quarn::panes::text::kErrorSavingFile});
  HMODULE english = SetResourceInstance(stopping);
  ASSERT_TRUE(pane->DoCommand(quarn::shell::pcSaveAs, {}, 0));
  const bool over = CommandOver(*pane);
  SetResourceInstance(english);
  FreeResourceModule(stopping);
  ASSERT_TRUE(over);
  EXPECT_EQ(messages.TextIds(), std::vector<UINT>{quarn::panes::text::kErrorSavingFile});
  QFile kept(path);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("old"));
  EXPECT_EQ(QDir(PathOf("")).entryList({QStringLiteral("kept.csv*")}, QDir::Files),
            QStringList{QStringLiteral("kept.csv")})
      << "no part-written file is left";
}

TEST_F(UsersSaveAs, APaneLeftWhileItWritesStillWritesTheWholeFile)
{
  auto pane = PaneOfHolders();
  const QString path = PathOf("left.csv");
  files.results = {quarn::shell::FileDialogResult{path, 1}};
  ASSERT_TRUE(pane->DoCommand(quarn::shell::pcSaveAs, {}, 0));
  ASSERT_TRUE(pane->IsCommandRunning());
  pane.reset();
  ASSERT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, 30000));
  EXPECT_EQ(HoldersIn(path), AllHolders());
  EXPECT_TRUE(messages.calls.empty());
}

}  // namespace
