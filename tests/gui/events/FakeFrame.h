// A main window's services that record what a pane asked of them: status texts, the
// progress bar's moves, the task pane's sections and the print jobs (whose page is written
// to a file and kept for the test).
#pragma once

#include "FrameServices.h"

#include <QString>

#include <map>
#include <memory>
#include <vector>

namespace quarn::test {

// Stands in for the main window a pane talks to. The pane gets references to the progress bar,
// task pane and printer held in this object, and a test reads their public fields afterwards.
// Those references last as long as the frame, but a section pointer lasts only until
// RemoveAllPanes. Calls with nothing to record do nothing, or answer null or 0.
class FakeFrame : public quarn::shell::IFrameServices {
public:
  struct Progress : quarn::shell::IStatusProgress {
    bool visible = false;
    int low = 0, high = 0, position = 0;
    std::vector<int> positions;
    void Show(bool reset) override
    {
      visible = true;
      // A reset is not logged in positions, which lists SetPos calls only.
      if (reset)
        position = 0;
    }
    void SetRange(int l, int h, int) override
    {
      low = l;
      high = h;
    }
    int SetPos(int p) override
    {
      // Answers the position before the move: SetPos(3) and then SetPos(5) returns 3. Nothing is
      // clamped to low and high.
      const int previous = position;
      position = p;
      positions.push_back(p);
      return previous;
    }
    void Hide() override { visible = false; }
  };
  struct Section : quarn::shell::ITaskPaneSection {
    QString caption;
    // Runs in step with images: each recorded command pushes one entry to both, so the same index
    // fits both.
    std::vector<std::pair<QString, int>> commands;
    std::vector<int> images;  // each command's index in the task images (-1: none, or an icon)
    std::vector<QString> texts;
    void AddCommand(const QString& text, int id, const QIcon&) override
    {
      commands.emplace_back(text, id);
      images.push_back(-1);
    }
    void AddText(const QString& text) override { texts.push_back(text); }
    // A command posted to the main window is recorded as its command.
    void AddMessageTask(const QString& text, QObject* window, unsigned message, qintptr wParam, qintptr,
                        int image) override
    {
      // Only a message without a window of its own and with the command message counts, its wParam
      // being the command id. Others leave no entry.
      if (!window && message == quarn::shell::kTaskCommandMessage) {
        commands.emplace_back(text, static_cast<int>(wParam));
        images.push_back(image);
      }
    }
  };
  struct TaskPane : quarn::shell::ITaskPane {
    // Held by pointer so that a section handed out by AddPane stays where it is when the vector
    // grows.
    std::vector<std::unique_ptr<Section>> sections;
    void RemoveAllPanes() override { sections.clear(); }
    quarn::shell::ITaskPaneSection* AddPane(const QString& caption, const QIcon&) override
    {
      sections.push_back(std::make_unique<Section>());
      sections.back()->caption = caption;
      return sections.back().get();
    }
  };
  struct Printer : quarn::shell::IPanePrinter {
    QString folder;
    std::vector<quarn::shell::PanePrintJob> jobs;
    std::vector<QString> pages;
    bool Print(QWidget*, const quarn::shell::PanePrintJob& job,
               const std::function<bool(const QString&)>& writeHtml) override
    {
      jobs.push_back(job);
      // The job is already in the list, so numbering starts at 1: the first page is page1.html.
      // The folder must be set before printing.
      const QString path = folder + QStringLiteral("/page%1.html").arg(jobs.size());
      writeHtml(path);
      pages.push_back(path);
      return true;
    }
  };

  // Keeps the last text of each pane; earlier ones are overwritten.
  std::map<int, QString> status;
  Progress progress;
  TaskPane taskPane;
  Printer printer;
  int refreshes = 0;
  std::vector<int> commands;

  void SetStatusText(int pane, const QString& text) override { status[pane] = text; }
  quarn::shell::IStatusProgress& GetStatusProgressBar() override { return progress; }
  void UpdateReaderStatus() override {}
  quarn::shell::ITaskPane& GetTaskPane() override { return taskPane; }
  quarn::shell::IPanePrinter& GetPrinter() override { return printer; }
  quarn::shell::CPaneBase* GetActivePane() override { return nullptr; }
  void RefreshActivePane() override { ++refreshes; }
  void RefreshReaderView(bool) override {}
  void RefreshAll() override {}
  int SelectedFolderId() override { return 0; }
  void ShowSearchResults() override {}
  void SelectTimeScheme(int) override {}
  void SendCommand(int id, qintptr) override { commands.push_back(id); }
};

}  // namespace quarn::test
