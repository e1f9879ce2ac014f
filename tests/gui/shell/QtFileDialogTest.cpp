// The file dialog service on Qt's own dialog: a name typed without a suffix is saved with the
// suffix of the filter chosen, not with the request's default.
#include "QtFileDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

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
      {1, "report", "report.csv"},     // the filter's suffix, not the default
      {0, "report", "report.xml"},
      {2, "report", "report.xml"},     // a filter without a suffix leaves the default
      {1, "report.txt", "report.txt"}, // a typed suffix stays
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

}  // namespace
