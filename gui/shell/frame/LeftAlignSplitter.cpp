/*
 * Places the bar between two panes, by number or by a double-click on the handle. Sizes mean
 * little before the splitter is shown, so a position set while hidden is stored and applied by the
 * show event.
 */
#include "LeftAlignSplitter.h"

#include <QMouseEvent>
#include <QSplitterHandle>

namespace quarn::shell {

namespace {

class CenteringHandle : public QSplitterHandle {
public:
  CenteringHandle(Qt::Orientation orientation, CLeftAlignSplitterWindow* parent)
    : QSplitterHandle(orientation, parent), m_splitter(parent)
  {
  }

protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override
  {
    if (event->button() == Qt::LeftButton)
      m_splitter->CenterBar();
  }

private:
  CLeftAlignSplitterWindow* m_splitter;
};

}  // namespace

CLeftAlignSplitterWindow::CLeftAlignSplitterWindow(QWidget* parent) : QSplitter(Qt::Horizontal, parent)
{
  setObjectName(QStringLiteral("outerSplitter"));
  setChildrenCollapsible(false);
}

QSplitterHandle* CLeftAlignSplitterWindow::createHandle()
{
  return new CenteringHandle(orientation(), this);
}

void CLeftAlignSplitterWindow::SetSplitterPos(int position)
{
  // Both panes must be added first: an earlier request is dropped, not stored.
  if (count() < 2)
    return;
  // The left pane keeps its width on later resizes: only the right pane stretches.
  setStretchFactor(0, 0);
  setStretchFactor(1, 1);
  if (!isVisible()) {
    m_pendingPosition = position;  // placed when the splitter has its size
    return;
  }
  const int total = width() - handleWidth();
  // With a width of 905 and a handle of 5, total is 900 and -1 gives 450 for each pane.
  if (position < 0)
    position = total / 2;
  setSizes({position, std::max(0, total - position)});
}

int CLeftAlignSplitterWindow::GetSplitterPos() const
{
  // While hidden this can return -1, the stored request to centre.
  if (m_pendingPosition != -2 && !isVisible())
    return m_pendingPosition;
  const QList<int> all = sizes();
  return all.isEmpty() ? 0 : all.front();
}

void CLeftAlignSplitterWindow::CenterBar()
{
  SetSplitterPos(-1);
}

void CLeftAlignSplitterWindow::showEvent(QShowEvent* event)
{
  QSplitter::showEvent(event);
  if (m_pendingPosition != -2) {
    const int position = m_pendingPosition;
    // Cleared so that a later hide and show does not undo the user's dragging.
    m_pendingPosition = -2;
    SetSplitterPos(position);
  }
}

}  // namespace quarn::shell
