// CTaskPane: the list of collapsible sections below the reader view. Each section has a
// caption (a click collapses or expands it) and a body of text lines and task links; a
// click on a link sends its command with its argument to the main window's dispatcher,
// exactly as the menu item of the same id would, or posts its message to the window it
// names; a command link whose command is disabled is drawn grey and does nothing. The HTML
// view refills the sections after each page.
#pragma once

#include "gui/shell/base/FrameServices.h"

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace quarn::shell {

// The message a task link posts to the window it names.
class CTaskMessageEvent : public QEvent {
public:
  CTaskMessageEvent(unsigned message, qintptr wParam, qintptr lParam)
    : QEvent(EventType()), message(message), wParam(wParam), lParam(lParam)
  {
  }
  static QEvent::Type EventType();

  const unsigned message;
  const qintptr wParam;
  const qintptr lParam;
};

class CTaskPane : public QWidget, public ITaskPane {
  Q_OBJECT
public:
  // A click on a command task without a window of its own calls the sink with the command
  // id and its argument, after the click has been handled.
  using CommandSink = std::function<void(int commandId, qintptr parameter)>;
  // Whether a command can run now (unset: every command can).
  using CommandEnabled = std::function<bool(int commandId)>;
  // Whether a command is offered to the account at all (unset: every one is): a task of a
  // command the account may not run is not listed, as its menu item is not.
  using CommandShown = std::function<bool(int commandId)>;

  explicit CTaskPane(QWidget* parent = nullptr);
  ~CTaskPane() override;

  void SetCommandSink(CommandSink sink) { m_sink = std::move(sink); }
  // Set once; call update() when command states change.
  void SetCommandEnabled(CommandEnabled enabled) { m_enabled = std::move(enabled); }
  // Set before the panes fill the task pane.
  void SetCommandShown(CommandShown shown) { m_shown = std::move(shown); }
  // The task images: 16 x 15 images of that bitmap, magenta transparent.
  void LoadTaskImages(unsigned bitmapId);
  // The image of a task image index (null when there is none).
  QPixmap TaskImage(int index) const;

  // ITaskPane
  void RemoveAllPanes() override;
  ITaskPaneSection* AddPane(const QString& caption, const QIcon& image) override;
  int GetPaneCount() const { return static_cast<int>(m_panes.size()); }

  // Geometry of the last layout, for tests: a section's caption, and a task's text.
  QRect CaptionRect(int pane) const;
  QRect TaskRect(int pane, int task) const;
  // Where a task's image is drawn (null when it has none).
  QRect TaskImageRect(int pane, int task) const;
  bool IsExpanded(int pane) const;
  // False for a command link whose command is disabled now.
  bool IsTaskEnabled(int pane, int task) const;
  // A task's text as listed (empty when there is no such task).
  QString TaskText(int pane, int task) const;

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  struct Task {
    QString text;
    unsigned message = 0;  // 0: a text line
    qintptr wParam = 0;
    qintptr lParam = 0;
    bool hasWindow = false;  // posts to window (which may be gone), not to the main window
    QPointer<QObject> window;
    QIcon image;
    int imageIndex = -1;  // in the task images
    QRect rect;           // where the text was laid out
    bool hot = false;
  };
  QPixmap ImageOf(const Task& task) const;
  bool Enabled(const Task& task) const;
  bool IsCommandShown(int commandId) const { return !m_shown || m_shown(commandId); }
  class Section;
  void Relayout();
  void SetHot(const QPoint& position);

  std::vector<std::unique_ptr<Section>> m_panes;
  QList<QPixmap> m_images;
  CommandSink m_sink;
  CommandEnabled m_enabled;
  CommandShown m_shown;
  bool m_handCursor = false;
};

}  // namespace quarn::shell
