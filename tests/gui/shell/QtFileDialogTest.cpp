// The file dialog service on Qt's own dialog: a name typed without a suffix is saved with the
// suffix of the filter chosen, not with the request's default; a dialog without a folder of
// its own starts in the folder of the last file chosen.
#include "QtFileDialog.h"
#include "TempStore.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QFileInfo>

#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

namespace {

using quarn::shell::CQtFileDialog;
using quarn::shell::FileDialogRequest;

TEST(QtFileDialog, ANameWithoutSuffixTakesTheChosenFiltersSuffix)
{
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  FileDialogRequest request;
  request.kind = FileDialogRequest::Kind::Save;
  request.filters = {QStringLiteral("XML files (*.xml)"), QStringLiteral("CSV files (*.csv)"),
                     QStringLiteral("All files (*)")};
  request.defaultSuffix = QStringLiteral("xml");
  request.directory = folder.path();
  const struct {
    int filter;
    const char* typed;
    const char* saved;
  } cases[] = {
      {1, "report", "report.csv"},  // the filter's suffix, not the default
      {0, "report", "report.xml"},
      {2, "report", "report.xml"},      // a filter without a suffix leaves the default
      {1, "report.txt", "report.txt"},  // a typed suffix stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    bool driven = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      dialog->selectNameFilter(request.filters[c.filter]);
      dialog->selectFile(QString::fromLatin1(c.typed));
      driven = true;
      QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);  // as the Save button does
    });
    CQtFileDialog service;
    const auto chosen = service.Run(nullptr, request);
    EXPECT_TRUE(driven);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(QDir(folder.path()).filePath(QString::fromLatin1(c.saved)), chosen->path);
    EXPECT_EQ(c.filter, chosen->filterIndex);
  }
}

class QtFileDialogMemory : public quarn::test::TempStoreTest {
protected:
  // Runs a dialog of the kind and folder, notes where it opened, and accepts it with the
  // file (a path), or cancels it when none.
  std::optional<QString> Run(FileDialogRequest::Kind kind, const QString& directory, const QString& file,
                             QString* openedIn)
  {
    FileDialogRequest request;
    request.kind = kind;
    request.directory = directory;
    request.filters = {QStringLiteral("XML files (*.xml)")};
    request.defaultSuffix = QStringLiteral("xml");
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      *openedIn = dialog->directory().absolutePath();
      if (file.isEmpty()) {
        dialog->reject();
        return;
      }
      dialog->setDirectory(QFileInfo(file).absolutePath());
      dialog->selectFile(QFileInfo(file).fileName());
      QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
    CQtFileDialog service;  // a new one each time: the memory is the user's, not the object's
    const auto chosen = service.Run(nullptr, request);
    return chosen ? std::optional<QString>(chosen->path) : std::nullopt;
  }
  QString Folder(const char* name)
  {
    const QString folder = QString::fromStdString((m_root / name).string());
    QDir().mkpath(folder);
    return QDir(folder).absolutePath();
  }
};

TEST_F(QtFileDialogMemory, ADialogWithoutAFolderOfItsOwnStartsWhereTheLastFileWasChosen)
{
  using Kind = FileDialogRequest::Kind;
  const QString exports = Folder("exports"), imports = Folder("imports"), given = Folder("given");
  const QString start = QDir::currentPath();
  QString openedIn;
  ASSERT_TRUE(Run(Kind::Save, {}, exports + "/events.xml", &openedIn));
  // The next Save As, and an Open, start in that folder.
  EXPECT_FALSE(Run(Kind::Save, {}, {}, &openedIn));
  EXPECT_EQ(openedIn, exports);
  std::ofstream((m_root / "imports" / "users.xml").string()) << "<x/>";
  ASSERT_TRUE(Run(Kind::Open, {}, imports + "/users.xml", &openedIn));
  EXPECT_EQ(openedIn, exports);
  // The file opened counts as much as one saved; a cancelled dialog changes nothing.
  EXPECT_FALSE(Run(Kind::Save, {}, {}, &openedIn));
  EXPECT_EQ(openedIn, imports);
  // A dialog that names its folder starts there; the file chosen in it is remembered.
  ASSERT_TRUE(Run(Kind::Save, given, given + "/users.xml", &openedIn));
  EXPECT_EQ(openedIn, given);
  EXPECT_EQ(CQtFileDialog::LastFolder(), given);
  // A remembered folder that is gone is not where a dialog starts.
  QDir(given).removeRecursively();
  EXPECT_FALSE(Run(Kind::Save, {}, {}, &openedIn));
  EXPECT_NE(openedIn, given);
  EXPECT_EQ(QDir::currentPath(), start);  // and the program's own folder never moved
}

}  // namespace
