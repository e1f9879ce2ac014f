/*
 * Keeps a column of collapsible sections, each a caption over a body of text lines and links, and
 * turns clicks on the links into commands or messages. Adding content, removing it, resizing and
 * toggling a caption all end in Relayout, which stores the rectangles that painting, hover and
 * clicks read later. Whether a command is listed is decided once, as its task is added, so that
 * filter has to be in place before the sections are filled. Whether it is enabled is asked afresh
 * at each paint, hover and click.
 */
#include "TaskPane.h"

#include "gui/shell/base/ShellHelpers.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>

namespace quarn::shell {

namespace {
constexpr int kMargin = 8;  // around the sections and inside a body
constexpr int kCaptionHeight = 22;
constexpr int kSectionGap = 8;
// A 16 pixel image and a gap of 4.
constexpr int kLinkIndent = 20;  // links start after their image
constexpr int kTaskGap = 7;
// Narrower sections get null rectangles: nothing of them is drawn or hit. With both margins, the
// widget needs at least 76 pixels.
constexpr int kMinSectionWidth = 60;

// A link's text without the mnemonic marks of the menu texts that panes reuse ("&&" is "&").
QString WithoutMnemonics(const QString& text)
{
  QString plain;
  plain.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    // The character after a mark is copied without being looked at, so "&Save && E&xit" gives
    // "Save & Exit". A single "&" at the very end is kept.
    if (text[i] == QLatin1Char('&') && i + 1 < text.size())
      ++i;
    plain += text[i];
  }
  return plain;
}
}  // namespace

// One section: its content, its state and its last layout. The pane owns it, so the pointer that
// AddPane returns is valid only until RemoveAllPanes or the end of the pane.
class CTaskPane::Section : public ITaskPaneSection {
public:
  Section(CTaskPane& owner, QString caption, QIcon image)
    : owner(owner), caption(std::move(caption)), image(std::move(image))
  {
  }

  void AddCommand(const QString& text, int commandId, const QIcon& image) override
  {
    // A command that is not offered leaves no entry, so task indexes count listed tasks only.
    if (!owner.IsCommandShown(commandId))
      return;
    Task task;
    task.text = WithoutMnemonics(text);
    task.message = kTaskCommandMessage;
    task.wParam = commandId;
    task.image = image;
    tasks.push_back(std::move(task));
    owner.Relayout();
  }
  void AddText(const QString& text) override
  {
    // The message stays 0, which marks a text line: no indent, image, hover or click. Its "&"
    // characters are kept, unlike those of links.
    Task task;
    task.text = text;
    tasks.push_back(std::move(task));
    owner.Relayout();
  }
  void AddMessageTask(const QString& text, QObject* window, unsigned message, qintptr wParam, qintptr lParam,
                      int image) override
  {
    // The filter knows command ids only, so tasks that name a window or carry another message are
    // always listed.
    if (!window && message == kTaskCommandMessage && !owner.IsCommandShown(static_cast<int>(wParam)))
      return;
    Task task;
    task.text = WithoutMnemonics(text);
    task.message = message;
    task.wParam = wParam;
    task.lParam = lParam;
    // Kept apart from the pointer, which turns null when the window is destroyed: such a link then
    // does nothing instead of being taken for a command of the main window.
    task.hasWindow = window != nullptr;
    task.window = window;
    task.imageIndex = image;
    tasks.push_back(std::move(task));
    owner.Relayout();
  }

  CTaskPane& owner;
  QString caption;
  QIcon image;  // drawn before the caption (e.g. the sign that a note refers to)
  bool expanded = true;
  bool captionHot = false;
  QRect captionRect;
  QRect bodyRect;
  std::vector<Task> tasks;
};

QEvent::Type CTaskMessageEvent::EventType()
{
  // Registered on the first call and the same from then on, so that receivers can compare an
  // event's type with it.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

CTaskPane::CTaskPane(QWidget* parent) : QWidget(parent)
{
  setObjectName(QStringLiteral("taskPane"));
  // Without tracking, moves arrive only while a button is held, and links would not light up under
  // the mouse.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Qt no longer clears the background, so paintEvent has to fill the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// Defined here, where Section is complete: the unique_ptr members cannot delete it in the header.
CTaskPane::~CTaskPane() = default;

void CTaskPane::LoadTaskImages(unsigned bitmapId)
{
  m_images.clear();
  LoadImageListBitmap(&m_images, bitmapId, 16, 15);
}

QPixmap CTaskPane::TaskImage(int index) const
{
  return index >= 0 && index < m_images.size() ? m_images.at(index) : QPixmap();
}

void CTaskPane::RemoveAllPanes()
{
  m_panes.clear();
  // The link under the mouse is gone. SetHot changes the cursor only when this flag changes, so
  // both are reset together.
  if (m_handCursor) {
    unsetCursor();
    m_handCursor = false;
  }
  Relayout();
}

ITaskPaneSection* CTaskPane::AddPane(const QString& caption, const QIcon& image)
{
  m_panes.push_back(std::make_unique<Section>(*this, caption, image));
  Relayout();
  return m_panes.back().get();
}

QRect CTaskPane::CaptionRect(int pane) const
{
  return pane >= 0 && pane < GetPaneCount() ? m_panes[pane]->captionRect : QRect();
}

QRect CTaskPane::TaskRect(int pane, int task) const
{
  if (pane < 0 || pane >= GetPaneCount() || task < 0 || task >= static_cast<int>(m_panes[pane]->tasks.size()))
    return {};
  return m_panes[pane]->expanded ? m_panes[pane]->tasks[task].rect : QRect();
}

QRect CTaskPane::TaskImageRect(int pane, int task) const
{
  // Also checks the indexes: a rectangle that is not null means that the unchecked access below is
  // in range.
  const QRect text = TaskRect(pane, task);
  if (text.isNull() || ImageOf(m_panes[pane]->tasks[task]).isNull())
    return {};
  return QRect(text.left() - kLinkIndent, text.top(), 16, 15);
}

QPixmap CTaskPane::ImageOf(const Task& task) const
{
  if (!task.message)
    return {};
  // A task's own icon goes before its index into the shared images; the default index of -1 gives
  // no image.
  if (!task.image.isNull())
    return task.image.pixmap(QSize(16, 15));
  return TaskImage(task.imageIndex);
}

bool CTaskPane::IsExpanded(int pane) const
{
  return pane >= 0 && pane < GetPaneCount() && m_panes[pane]->expanded;
}

bool CTaskPane::Enabled(const Task& task) const
{
  // Only commands for the main window can be disabled; every other task counts as enabled.
  const bool command = task.message == kTaskCommandMessage && !task.hasWindow;
  return !command || !m_enabled || m_enabled(static_cast<int>(task.wParam));
}

bool CTaskPane::IsTaskEnabled(int pane, int task) const
{
  if (pane < 0 || pane >= GetPaneCount() || task < 0 || task >= static_cast<int>(m_panes[pane]->tasks.size()))
    return false;
  return Enabled(m_panes[pane]->tasks[static_cast<size_t>(task)]);
}

QString CTaskPane::TaskText(int pane, int task) const
{
  if (pane < 0 || pane >= GetPaneCount() || task < 0 || task >= static_cast<int>(m_panes[pane]->tasks.size()))
    return {};
  return m_panes[pane]->tasks[static_cast<size_t>(task)].text;
}

void CTaskPane::Relayout()
{
  // One layout feeds painting and hit tests.
  const QFontMetrics metrics(font());
  const int left = kMargin, right = width() - kMargin;
  int top = kMargin;
  for (auto& pane : m_panes) {
    if (right - left < kMinSectionWidth) {
      pane->captionRect = pane->bodyRect = QRect();
      for (Task& task : pane->tasks)
        task.rect = QRect();
      continue;
    }
    // At a width of 200 the caption takes x 8 to 191 and y 8 to 29. The first link's text then
    // starts at x 36, y 38, with 148 pixels to wrap in.
    pane->captionRect = QRect(left, top, right - left, kCaptionHeight);
    int y = pane->captionRect.bottom() + 1 + kMargin;
    if (pane->expanded) {
      for (Task& task : pane->tasks) {
        const int textLeft = left + kMargin + (task.message ? kLinkIndent : 0);
        // The height is only a bound that wrapped text should not reach; the measured height is
        // what counts.
        const QRect room(textLeft, y, std::max(1, right - kMargin - textLeft), 10000);
        const QRect used = metrics.boundingRect(room, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, task.text);
        // Only the text itself reacts to the mouse, not the rest of its row. A word too long to
        // wrap may measure wider than the room, hence the limit.
        task.rect = QRect(textLeft, y, std::min(used.width(), room.width()), used.height());
        y += used.height() + kTaskGap;
      }
      // The body starts on the caption's last pixel row. The gap after the last task is taken back
      // out: with one link 14 high, y ends at 59, the body covers rows 29 to 63 and the next
      // caption starts at 72.
      pane->bodyRect = QRect(left, pane->captionRect.bottom(), right - left,
                             y - pane->captionRect.bottom() + kMargin - kTaskGap + 4);
      top = pane->bodyRect.bottom() + 1 + kSectionGap;
    } else {
      for (Task& task : pane->tasks)
        task.rect = QRect();
      pane->bodyRect = QRect();
      top = pane->captionRect.bottom() + 1 + kSectionGap;
    }
  }
  // As tall as its sections at this width, so that a scroll area around it can scroll them.
  const int needed = m_panes.empty() ? 0 : top - kSectionGap + kMargin;
  // Set only on a change, since a new minimum height can resize the widget, which leads back here
  // through resizeEvent.
  if (minimumHeight() != needed)
    setMinimumHeight(needed);
  update();
}

QSize CTaskPane::sizeHint() const
{
  return QSize(200, 192);
}

void CTaskPane::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  Relayout();
}

void CTaskPane::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  const QPalette& pal = palette();
  painter.fillRect(rect(), pal.color(QPalette::Base));
  QFont bold = font();
  bold.setBold(true);
  for (const auto& pane : m_panes) {
    // Null when the layout found the widget too narrow.
    if (pane->captionRect.isNull())
      continue;
    if (pane->expanded && !pane->bodyRect.isNull()) {
      painter.fillRect(pane->bodyRect, pal.color(QPalette::Base));
      painter.setPen(pal.color(QPalette::Button));
      // A one pixel outline reaches one pixel past the rectangle's right and bottom, hence the
      // reduction.
      painter.drawRect(pane->bodyRect.adjusted(0, 0, -1, -1));
    }
    const QRect caption = pane->captionRect;
    // Painted after the body, so that it covers the row the two share.
    painter.fillRect(caption, pal.color(QPalette::Button));
    // The expand button with two chevrons, up while expanded.
    const int size = 16, m = (kCaptionHeight - size) / 2;
    const QRect button(caption.right() - 2 * m - size, caption.top() + m, size, size);
    if (pane->captionHot) {
      painter.setPen(pal.color(QPalette::Light));
      painter.drawLine(button.topLeft(), button.topRight());
      painter.drawLine(button.topLeft(), button.bottomLeft());
      painter.setPen(pal.color(QPalette::Dark));
      painter.drawLine(button.bottomLeft(), button.bottomRight());
      painter.drawLine(button.topRight(), button.bottomRight());
    }
    painter.setPen(pal.color(QPalette::ButtonText));
    const int cx = button.center().x(), cy = button.center().y();
    for (int k = 0; k < 2; ++k) {
      // The chevrons' middles are 3 pixels apart: at cy - 1 and cy + 2 while expanded, at cy - 3
      // and cy while collapsed.
      const int y = pane->expanded ? cy - 3 + 3 * k + 2 : cy - 3 + 3 * k;
      if (pane->expanded) {
        painter.drawLine(cx - 4, y + 2, cx, y - 2);
        painter.drawLine(cx, y - 2, cx + 4, y + 2);
      } else {
        painter.drawLine(cx - 4, y - 2, cx, y + 2);
        painter.drawLine(cx, y + 2, cx + 4, y - 2);
      }
    }
    painter.setFont(bold);
    int textLeft = caption.left() + kMargin;
    if (!pane->image.isNull()) {
      const int side = 16;
      pane->image.paint(&painter, QRect(textLeft, caption.top() + (caption.height() - side) / 2, side, side));
      textLeft += side + 4;
    }
    const QRect captionText(textLeft, caption.top(), button.left() - 2 - textLeft, caption.height());
    // The painter's metrics are those of the bold font set above; the widget's own would measure
    // the caption in the wrong font.
    painter.drawText(captionText, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(pane->caption, Qt::ElideRight, captionText.width()));
    if (!pane->expanded)
      continue;
    for (const Task& task : pane->tasks) {
      const bool enabled = Enabled(task);
      if (QPixmap image = ImageOf(task); !image.isNull()) {
        if (!enabled) {
          QStyleOption option;
          option.initFrom(this);
          image = style()->generatedIconPixmap(QIcon::Disabled, image, &option);
        }
        painter.drawPixmap(task.rect.left() - kLinkIndent, task.rect.top(), image);
      }
      // Starts from the widget's font each time, as the caption left the painter bold and the task
      // before may have left it underlined.
      QFont font = this->font();
      font.setUnderline(task.hot && enabled);
      painter.setFont(font);
      if (!enabled)
        painter.setPen(pal.color(QPalette::Disabled, QPalette::Text));
      else
        painter.setPen(pal.color(task.message ? QPalette::Link : QPalette::Text));
      // The stored width fits the text exactly; one more pixel guards against a word wrapping onto
      // a line the layout did not count.
      painter.drawText(task.rect.adjusted(0, 0, 1, 0), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, task.text);
    }
  }
}

void CTaskPane::SetHot(const QPoint& position)
{
  bool anyLink = false;
  for (auto& pane : m_panes) {
    const bool captionHot = pane->captionRect.contains(position);
    if (captionHot != pane->captionHot) {
      pane->captionHot = captionHot;
      update(pane->captionRect);
    }
    for (Task& task : pane->tasks) {
      // Enabled comes last, so the command state is asked only for the link under the mouse.
      const bool hot = pane->expanded && task.message && !task.rect.isEmpty() && task.rect.contains(position) &&
                       Enabled(task);
      if (hot != task.hot) {
        task.hot = hot;
        // One pixel larger on each side, as the text is drawn in a rectangle wider than the stored
        // one.
        update(task.rect.adjusted(-1, -1, 1, 1));
      }
      anyLink = anyLink || hot;
    }
  }
  if (anyLink != m_handCursor) {
    m_handCursor = anyLink;
    if (anyLink)
      setCursor(Qt::PointingHandCursor);
    else
      unsetCursor();
  }
}

void CTaskPane::mouseMoveEvent(QMouseEvent* event)
{
  SetHot(event->position().toPoint());
}

void CTaskPane::leaveEvent(QEvent*)
{
  // Outside every section, so all highlights and the hand cursor go.
  SetHot(QPoint(-1, -1));
}

void CTaskPane::mouseReleaseEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton)
    return;
  const QPoint at = event->position().toPoint();
  for (auto& pane : m_panes) {
    // Tested before the tasks. Relayout moves the sections below, so the loop must not go on with
    // the old position.
    if (pane->captionRect.contains(at)) {
      pane->expanded = !pane->expanded;
      Relayout();
      return;
    }
    if (!pane->expanded)
      continue;
    for (const Task& task : pane->tasks) {
      if (task.message && task.rect.contains(at)) {
        if (!Enabled(task))
          return;
        // Posted: the click is handled before the message, which may replace the sections.
        if (task.hasWindow) {
          // The event queue owns the posted event and deletes it after delivery.
          if (task.window)
            QCoreApplication::postEvent(task.window, new CTaskMessageEvent(task.message, task.wParam, task.lParam));
        } else if (task.message == kTaskCommandMessage) {
          // Copied out of the task, which may be gone when the timer fires. With the pane as the
          // timer's context, the call is dropped if the pane is destroyed first.
          const int command = static_cast<int>(task.wParam);
          const qintptr parameter = task.lParam;
          QTimer::singleShot(0, this, [this, command, parameter] {
            if (m_sink)
              m_sink(command, parameter);
          });
        }
        return;
      }
    }
  }
}

}  // namespace quarn::shell
