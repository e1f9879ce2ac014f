// CStatusBar: the main window's status bar with its panes - the main text (0), the count
// pane (33000) with its progress bar, the current reader (33002) and the account (33001) -
// each pane 170 pixels wide with an optional icon. CProgressBar covers the count pane while
// work runs and gives the pane's text back when it hides.
#pragma once

#include "gui/shell/base/FrameServices.h"

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QStatusBar>

#include <map>
#include <memory>

class QLabel;


namespace quarn::shell {

enum { spAccount = 33001 };

class CStatusBar;

class CProgressBar : public IStatusProgress {
public:
  explicit CProgressBar(CStatusBar& statusBar);
  ~CProgressBar() override;  // hides the bar, giving the pane its text back

  void Show(bool resetPosition) override;
  void SetRange(int low, int high, int step) override;
  int SetPos(int position) override;
  // Shows the bar with the step; returns the step it had.
  int SetStep(int step);
  int Step() const { return m_step; }
  void Hide() override;
  // Moves the bar over the pane's rectangle, shrunk by 2 and moved 2 to the left.
  void UpdatePosition();

  QProgressBar* Widget() const { return m_bar; }
  bool IsShown() const;

private:
  CStatusBar& m_statusBar;
  QPointer<QProgressBar> m_bar;
  QString m_savedText;
  bool m_textSaved = false;
  int m_step = 1;
};

class CStatusBar : public QStatusBar {
  Q_OBJECT
public:
  CStatusBar(const QString& accountName, bool installer, QWidget* parent = nullptr);
  ~CStatusBar() override;

  void SetPaneText(int pane, const QString& text);
  QString PaneText(int pane) const;
  void SetPaneIcon(int pane, int image);  // negative: none
  QWidget* Pane(int pane) const;
  CProgressBar& Progress() { return *m_progress; }

protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct PaneWidgets {
    QWidget* box = nullptr;
    QLabel* icon = nullptr;
    QLabel* text = nullptr;
  };
  std::map<int, PaneWidgets> m_panes;
  QList<QPixmap> m_images;
  std::unique_ptr<CProgressBar> m_progress;
};

}  // namespace quarn::shell
