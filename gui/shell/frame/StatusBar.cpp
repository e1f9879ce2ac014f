/*
 * Lays four panes side by side in a status bar and lets a progress bar cover the spCount pane for
 * a while. PlacePanes positions the panes by hand, outside the base class's layout. The main pane
 * shows its own text or, while there is one, the temporary message of QStatusBar. The progress bar
 * takes the pane's text away in Show and gives it back in Hide, so it has to be made after the
 * panes and destroyed before them.
 */
#include "StatusBar.h"

#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/TextIds.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>

namespace quarn::shell {

namespace {
constexpr UINT IDB_STATUS_IMAGES = 216;
constexpr int kMaxSavedChars = 2047;
}  // namespace

CProgressBar::CProgressBar(CStatusBar& statusBar) : m_statusBar(statusBar)
{
  m_bar = new QProgressBar(statusBar.Pane(spCount));
  m_bar->setObjectName(QStringLiteral("statusProgress"));
  m_bar->setRange(0, 100);
  m_bar->setTextVisible(false);
  m_bar->hide();
  UpdatePosition();
}

CProgressBar::~CProgressBar()
{
  Hide();
}

bool CProgressBar::IsShown() const
{
  // Unlike isVisible, this does not depend on the parents: the bar counts as shown even while the
  // main window is not on screen.
  return m_bar && !m_bar->isHidden();
}

void CProgressBar::UpdatePosition()
{
  QWidget* pane = m_statusBar.Pane(spCount);
  if (!m_bar || !pane)
    return;
  // A pane of 100 by 20 gives a bar at 0, 2 of 96 by 16. In a pane too narrow for the margins the
  // bar stays one pixel wide.
  QRect r = pane->rect().adjusted(2, 2, -2, -2).translated(-2, 0);
  if (r.right() < r.left())
    r.setRight(r.left());
  if (m_bar->geometry() != r)
    m_bar->setGeometry(r);
}

void CProgressBar::Show(bool resetPosition)
{
  if (!m_bar)
    return;
  // Only the first Show saves the text; a second one before Hide would save the emptied pane over
  // it.
  if (!m_textSaved) {
    m_savedText = m_statusBar.PaneText(spCount).left(kMaxSavedChars);
    m_textSaved = true;
  }
  if (resetPosition)
    m_bar->setValue(m_bar->minimum());
  UpdatePosition();
  m_bar->show();
  m_bar->raise();
  m_statusBar.SetPaneText(spCount, QString());
}

void CProgressBar::SetRange(int low, int high, int step)
{
  if (!m_bar)
    return;
  m_bar->setRange(low, high);
  m_step = step;
}

int CProgressBar::SetPos(int position)
{
  if (!m_bar)
    return 0;
  // A fresh or reset QProgressBar has a value one below its minimum, so with the range 0 to 100
  // the -1 is returned as 0.
  const int previous = m_bar->value() < m_bar->minimum() ? m_bar->minimum() : m_bar->value();
  UpdatePosition();
  m_bar->show();
  m_bar->raise();
  m_bar->setValue(position);
  return previous;
}

int CProgressBar::SetStep(int step)
{
  if (!m_bar)
    return 0;
  UpdatePosition();
  m_bar->show();
  m_bar->raise();
  const int previous = m_step;
  m_step = step;
  return previous;
}

void CProgressBar::Hide()
{
  if (!m_bar)
    return;
  m_bar->hide();
  // The flag makes a repeated Hide harmless, including the one from the destructor, which would
  // otherwise overwrite newer pane text.
  if (m_textSaved) {
    m_statusBar.SetPaneText(spCount, m_savedText);
    m_textSaved = false;
    m_savedText.clear();
  }
}

CStatusBar::CStatusBar(const QString& accountName, bool installer, QWidget* parent) : QStatusBar(parent)
{
  setObjectName(QStringLiteral("statusBar"));
  setSizeGripEnabled(true);
  LoadImageListBitmap(&m_images, IDB_STATUS_IMAGES, 16, 16);
  for (int id : {int(spMain), int(spCount), int(spReader), int(spAccount)}) {
    PaneWidgets pane;
    pane.box = new QWidget(this);
    pane.box->setObjectName(QStringLiteral("statusPane%1").arg(id));
    auto* layout = new QHBoxLayout(pane.box);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(4);
    pane.icon = new QLabel(pane.box);
    pane.icon->setFixedSize(16, 16);
    pane.icon->hide();
    pane.text = new QLabel(pane.box);
    // Markup in a text, such as an account name with angle brackets, is shown as it stands.
    pane.text->setTextFormat(Qt::PlainText);
    layout->addWidget(pane.icon);
    layout->addWidget(pane.text, 1);
    // Placed by PlacePanes, outside the status bar's own layout.
    m_panes[id] = pane;
  }
  SetPaneText(spMain, ResourceString(text::kReady));
  SetPaneText(spReader, ResourceString(spReader));
  SetPaneIcon(spReader, 1);
  SetPaneText(spAccount, accountName);
  SetPaneIcon(spAccount, installer ? 3 : 4);
  setMinimumHeight(std::max(fontMetrics().height(), 16) + 6);
  // The base class's painting is switched off, so its messages are shown in the main pane; an
  // empty message means it has ended and the pane's own text returns.
  connect(this, &QStatusBar::messageChanged, this,
          [this](const QString& message) { m_panes[spMain].text->setText(message.isEmpty() ? m_mainText : message); });
  // The panes need their geometry first, because the progress bar sizes itself to its pane when it
  // is made.
  PlacePanes();
  m_progress = std::make_unique<CProgressBar>(*this);
  Pane(spCount)->installEventFilter(this);
}

CStatusBar::~CStatusBar()
{
  // Destroying the progress bar may write the saved text back to its pane, so it goes while
  // m_panes and the labels still exist.
  m_progress.reset();
}

QWidget* CStatusBar::Pane(int pane) const
{
  auto it = m_panes.find(pane);
  return it == m_panes.end() ? nullptr : it->second.box;
}

void CStatusBar::SetPaneText(int pane, const QString& text)
{
  if (pane == spMain) {
    // Kept even while a message covers the pane; the messageChanged handler shows it when the
    // message ends.
    m_mainText = text;
    if (!currentMessage().isEmpty())
      return;
  }
  auto it = m_panes.find(pane);
  if (it != m_panes.end())
    it->second.text->setText(text);
}

QString CStatusBar::PaneText(int pane) const
{
  if (pane == spMain)
    return m_mainText;
  auto it = m_panes.find(pane);
  return it == m_panes.end() ? QString() : it->second.text->text();
}

void CStatusBar::SetPaneIcon(int pane, int image)
{
  auto it = m_panes.find(pane);
  if (it == m_panes.end())
    return;
  QLabel* icon = it->second.icon;
  // An index outside the list, such as -1, removes the icon, and the layout gives its room to the
  // text.
  if (image < 0 || image >= m_images.size()) {
    icon->clear();
    icon->hide();
    return;
  }
  icon->setPixmap(m_images.at(image));
  icon->show();
}

// Left empty so that QStatusBar does not draw its message underneath the panes.
void CStatusBar::paintEvent(QPaintEvent*) {}

QSize CStatusBar::minimumSizeHint() const
{
  // The width of 0 keeps the status bar from limiting how narrow the window can be made.
  return {0, QStatusBar::minimumSizeHint().height()};
}

void CStatusBar::PlacePanes()
{
  // The widths are fixed, the main pane's differing from the other three; only the height follows
  // the status bar.
  int left = 0;
  int right = kSpacing + kMainPaneWidth;
  for (int id : {int(spMain), int(spCount), int(spReader), int(spAccount)}) {
    if (QWidget* box = Pane(id)) {
      box->setGeometry(left, 0, right - left, height());
      box->show();
    }
    left = right;
    right += kPaneWidth;
  }
}

void CStatusBar::resizeEvent(QResizeEvent* event)
{
  QStatusBar::resizeEvent(event);
  PlacePanes();
  // Resizing can happen while no progress bar exists, before the constructor has made it.
  if (m_progress)
    m_progress->UpdatePosition();
}

bool CStatusBar::eventFilter(QObject* watched, QEvent* event)
{
  if (m_progress && watched == Pane(spCount) && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
    m_progress->UpdatePosition();
  return QStatusBar::eventFilter(watched, event);
}

}  // namespace quarn::shell
