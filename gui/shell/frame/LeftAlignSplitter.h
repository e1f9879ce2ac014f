// CLeftAlignSplitterWindow: the main window's outer splitter. The left pane keeps its
// width when the splitter is resized (the right pane takes or gives the difference); a
// double-click on the bar centres it.
#pragma once

#include <QSplitter>

namespace quarn::shell {

class CLeftAlignSplitterWindow : public QSplitter {
  Q_OBJECT
public:
  explicit CLeftAlignSplitterWindow(QWidget* parent = nullptr);

  // The bar's distance from the left edge (the left pane's width); -1 centres it.
  void SetSplitterPos(int position);
  int GetSplitterPos() const;
  void CenterBar();

protected:
  QSplitterHandle* createHandle() override;
  void showEvent(QShowEvent* event) override;

private:
  int m_pendingPosition = -2;  // set before the first layout
};

}  // namespace quarn::shell
