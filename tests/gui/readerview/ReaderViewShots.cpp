// Grabs the reader view in both modes on simulated readers to PNG files for a person to
// look at (not a test):
//   xvfb-run -a -s "-screen 0 1280x900x24" gui_readerview_shots <folder>
#include "ReaderViewFixture.h"

#include "gui/shell/frame/FolderBar.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string g_folder = ".";

class ReaderViewShots : public quarn::test::ReaderViewTest {
protected:
  // A window like the main frame's body: the reader view left, caption and content right.
  void Build(int mode)
  {
    panes = quarn::shell::CPaneTable();  // every pane shows its place-holder
    AddReaders(kPortA, {1, 2});
    AddReaders(kPortB, {7});
    Open(mode);
    window = std::make_unique<QWidget>();
    window->setWindowTitle("Reader view");
    auto* row = new QHBoxLayout(window.get());
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    view->setParent(window.get());
    view->setFixedWidth(250);
    row->addWidget(view.get());
    auto* right = new QVBoxLayout;
    caption = new QLabel(window.get());
    caption->setFixedHeight(28);
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    caption->setStyleSheet("background: palette(dark); color: palette(bright-text); padding-left: 6px;");
    right->addWidget(caption);
    host->setParent(window.get());
    right->addWidget(host.get(), 1);
    row->addLayout(right, 1);
    QObject::connect(view.get(), &quarn::shell::CReaderViewAdvanced::captionChanged,
                     [this](const QString& text, const QIcon&) { caption->setText(text); });
    window->resize(820, 560);
    window->show();
  }
  void Grab(const std::string& name)
  {
    if (view->FolderBar())
      view->FolderBar()->FinishSliding();
    for (QObject* child : host->children())
      if (auto* w = qobject_cast<QWidget*>(child))
        w->setGeometry(host->rect());
    QApplication::processEvents();
    const std::string path = g_folder + "/" + name + ".png";
    EXPECT_TRUE(window->grab().save(QString::fromStdString(path))) << path;
  }
  void TearDown() override
  {
    view.reset();
    host.reset();
    window.reset();
    ReaderViewTest::TearDown();
  }

  std::unique_ptr<QWidget> window;
  QLabel* caption = nullptr;
};

TEST_F(ReaderViewShots, Tree)
{
  Build(1);
  Grab("readerview-tree-start");
  view->findChild<QComboBox*>("locations")->setCurrentIndex(LocationIndex(4098));
  Grab("readerview-tree-reader");
  // The list opened on a reader in the middle: where it drops, against the box, on the screen.
  auto* locations = view->findChild<QComboBox*>("locations");
  locations->setCurrentIndex(LocationIndex(4098, 1));
  locations->showPopup();
  for (int i = 0; i < 20; ++i)
    QApplication::processEvents();
  const QPixmap popup = locations->view()->window()->grab();
  popup.save(QString::fromStdString(g_folder + "/readerview-locations.png"));
  const QRect around = window->frameGeometry().united(locations->view()->window()->frameGeometry());
  const QPixmap screen = window->screen()->grabWindow(0, around.x(), around.y(), around.width(), around.height());
  screen.save(QString::fromStdString(g_folder + "/readerview-locations-open.png"));
  locations->hidePopup();
}

// While the locations' readers are read on a worker: the start entry only, disabled.
TEST_F(ReaderViewShots, Building)
{
  Build(1);
  QObject::disconnect(view.get(), &quarn::shell::CReaderViewAdvanced::busyChanged, nullptr, nullptr);
  view->Refresh(false, false);
  ASSERT_TRUE(view->IsBusy());
  EXPECT_TRUE(window->grab().save(QString::fromStdString(g_folder + "/readerview-tree-building.png")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->IsBusy(); }, 30000));
}

TEST_F(ReaderViewShots, FolderBar)
{
  Build(2);
  view->findChild<QComboBox*>("locations")->setCurrentIndex(LocationIndex(4098));
  Grab("readerview-folderbar-normal");
  view->FolderBar()->DoViewCommand(quarn::shell::fbcSmallIcons);
  view->FolderBar()->SelectFolder(1, false, true);
  Grab("readerview-folderbar-small");
  view->FolderBar()->DoViewCommand(quarn::shell::fbcLargeIcons);
  view->findChild<QComboBox*>("locations")->setCurrentIndex(LocationIndex(4099));
  Grab("readerview-folderbar-large-all");
}

}  // namespace

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1)
    g_folder = argv[1];
  return RUN_ALL_TESTS();
}
