// The tasks a shown page puts into the task pane.
#include "HtmlViewFixture.h"

#include "gui/shell/base/FrameServices.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

using quarn::shell::pcShowPage;

// A frame whose task pane records its sections and their commands.
class RecordingFrame : public quarn::shell::IFrameServices,
                       public quarn::shell::ITaskPane,
                       public quarn::shell::IStatusProgress {
public:
  // What a task sends to the main window: its command, argument and image.
  struct Sent {
    int command;
    qintptr argument;
    int image;
    bool operator==(const Sent&) const = default;
  };
  struct Section : quarn::shell::ITaskPaneSection {
    QString caption;
    std::vector<std::pair<QString, int>> commands;
    std::vector<Sent> sent;
    void AddCommand(const QString& text, int id, const QIcon&) override
    {
      commands.emplace_back(text, id);
      sent.push_back({id, 0, -1});
    }
    void AddText(const QString&) override {}
    void AddMessageTask(const QString& text, QObject* window, unsigned message, qintptr wParam, qintptr lParam,
                        int image) override
    {
      ASSERT_EQ(window, nullptr);
      ASSERT_EQ(message, quarn::shell::kTaskCommandMessage);
      commands.emplace_back(text, static_cast<int>(wParam));
      sent.push_back({static_cast<int>(wParam), lParam, image});
    }
  };
  std::vector<std::unique_ptr<Section>> sections;
  int removals = 0;

  std::vector<Sent> SentTasks() const
  {
    std::vector<Sent> all;
    for (const auto& s : sections)
      all.insert(all.end(), s->sent.begin(), s->sent.end());
    return all;
  }
  std::vector<int> Commands() const
  {
    std::vector<int> ids;
    for (const auto& s : sections)
      for (const auto& c : s->commands)
        ids.push_back(c.second);
    return ids;
  }

  void RemoveAllPanes() override
  {
    ++removals;
    sections.clear();
  }
  quarn::shell::ITaskPaneSection* AddPane(const QString& caption, const QIcon&) override
  {
    sections.push_back(std::make_unique<Section>());
    sections.back()->caption = caption;
    return sections.back().get();
  }
  void Show(bool) override {}
  void SetRange(int, int, int) override {}
  int SetPos(int) override { return 0; }
  void Hide() override {}
  void SetStatusText(int, const QString&) override {}
  quarn::shell::IStatusProgress& GetStatusProgressBar() override { return *this; }
  void UpdateReaderStatus() override {}
  quarn::shell::ITaskPane& GetTaskPane() override { return *this; }
  quarn::shell::IPanePrinter& GetPrinter() override { return printer; }
  quarn::shell::CPaneBase* GetActivePane() override { return nullptr; }
  void RefreshActivePane() override {}
  void RefreshReaderView(bool) override {}
  void RefreshAll() override {}
  int SelectedFolderId() override { return 0; }
  void ShowSearchResults() override {}
  void SelectTimeScheme(int) override {}
  void SendCommand(int, qintptr) override {}

  quarn::shell::CHtmlPanePrinter printer;
};

class TaskPaneTest : public quarn::test::HtmlViewFixture {
protected:
  void SetUp() override
  {
    HtmlViewFixture::SetUp();
    context.frame = &frame;
  }
  void TearDown() override
  {
    context.frame = nullptr;
    HtmlViewFixture::TearDown();
  }
  RecordingFrame frame;
};

TEST_F(TaskPaneTest, EachPageBringsItsTasks)
{
  // The readers are counted on a worker: find is offered once the count is there.
  ASSERT_TRUE(view->DoCommand(pcShowPage, QStringLiteral("StartPage.htm"), 1));
  EXPECT_EQ(frame.Commands(), (std::vector<int>{32003, 34003, 32101, 32201}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return context.knownReaderCount >= 0; }, 20000));
  ASSERT_TRUE(view->DoCommand(pcShowPage, QStringLiteral("StartPage.htm"), 1));
  ASSERT_EQ(frame.sections.size(), 1u);
  EXPECT_EQ(frame.sections[0]->caption, Text(11033));
  EXPECT_EQ(frame.Commands(), (std::vector<int>{32003, 34003, 32101, 57636, 32201}));  // readers known: find
  using Sent = RecordingFrame::Sent;
  EXPECT_EQ(frame.SentTasks()[3], (Sent{57636, 0, 9}));

  // The network page's task opens the options at their communication page.
  ASSERT_TRUE(view->DoCommand(pcShowPage, QStringLiteral("NetworkInfo.htm"), 1));
  ASSERT_EQ(frame.sections.size(), 1u);
  EXPECT_EQ(frame.SentTasks(), (std::vector<Sent>{{32201, 2, -1}}));

  // The search page's second task finds users; its save task has an image.
  ASSERT_TRUE(view->DoCommand(pcShowPage, QStringLiteral("SearchResults.htm"), 1));
  EXPECT_EQ(frame.SentTasks(), (std::vector<Sent>{{57636, 0, -1}, {57636, 1, -1}, {57603, 0, 3}}));

  ASSERT_TRUE(ShowReader(1));
  record->SetSoftwareMode(smApplication);
  record->SetSoftwareConfiguration(3);
  record->SetLocateState(0);
  ASSERT_TRUE(view->DoCommand(quarn::shell::pcRefresh, {}, 0));
  EXPECT_EQ(frame.Commands(), (std::vector<int>{34034, 32300, 32304, 32305, 32306, 32007}));
  // A locating reader has no file-system task.
  record->SetLocateState(1);
  ASSERT_TRUE(view->DoCommand(quarn::shell::pcRefresh, {}, 0));
  EXPECT_EQ(frame.Commands(), (std::vector<int>{34034, 32300, 32304, 32306, 32007}));
  EXPECT_TRUE(view->QueryCommand(quarn::shell::pcOpen, 0, 0));
  EXPECT_TRUE(view->QueryCommand(quarn::shell::pcSaveAs, 0, 0));

  // All readers: no tasks of its own, the previous ones are gone.
  ASSERT_TRUE(view->DoCommand(pcShowPage, QStringLiteral("AllReaders.htm"), 1));
  EXPECT_TRUE(frame.sections.empty());
  EXPECT_FALSE(view->QueryCommand(quarn::shell::pcSaveAs, 0, 0));

  // A view without pages of its own leaves the task pane alone.
  const int removals = frame.removals;
  quarn::shell::CHTMLView printView(context);
  ASSERT_TRUE(printView.Create(nullptr, 0));
  quarn::test::CompletePageReads(printView);
  ASSERT_TRUE(printView.DoCommand(pcShowPage, QStringLiteral("StartPage.htm"), 1));
  EXPECT_EQ(frame.removals, removals);
}

}  // namespace
