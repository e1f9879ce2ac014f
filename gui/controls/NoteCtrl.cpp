/*
 * Draws a wrapped text beside an optional image and turns a click or a key press on it into
 * linkActivated. SplitText cuts the text into its parts anew on each use, and LayOut places them
 * for both painting and hit testing in tag mode, so the clickable area matches the drawn one. No
 * layout is cached: setters store their value and ask for a repaint, and also call updateGeometry
 * where the needed size can change.
 */
#include "gui/controls/NoteCtrl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace {

constexpr int kTextTop = 4;
constexpr int kTextRightGap = 2;
constexpr int kImageGap = 8;

}  // namespace

CNoteCtrl::CNoteCtrl(QWidget* parent) : QWidget(parent)
{
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Makes layouts ask heightForWidth, since wrapped text grows taller as the note gets narrower.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  m_blinkTimer.setInterval(kBlinkInterval);
  connect(&m_blinkTimer, &QTimer::timeout, this, &CNoteCtrl::AdvanceBlink);
}

void CNoteCtrl::SetTextColor(const QColor& colour)
{
  m_textColour = colour;
  m_textColourSet = true;
  update();
}

void CNoteCtrl::SetText(const QString& text, bool show)
{
  // Longer text is dropped here. If that removes the closing tag, SplitText finds no link and the
  // opening tag shows as plain text.
  m_text = text.left(2047);
  setAccessibleDescription(m_text);
  if (show)
    this->show();
  updateGeometry();
  update();
}

QString CNoteCtrl::ShownText() const
{
  const Parts parts = SplitText();
  return parts.left + parts.link + parts.right;
}

void CNoteCtrl::SetTagMode(bool on)
{
  m_tagMode = on;
  updateGeometry();
  update();
}

// Tags are matched in either case, and only the first pair counts. Outside tag mode, or without a
// complete pair, everything stays in the left part and tagged stays false.
CNoteCtrl::Parts CNoteCtrl::SplitText() const
{
  Parts parts;
  parts.left = m_text.isEmpty() ? windowTitle().left(2047) : m_text;
  if (!m_tagMode)
    return parts;
  const qsizetype open = parts.left.indexOf(QLatin1String("<a>"), 0, Qt::CaseInsensitive);
  const qsizetype close = open < 0 ? -1 : parts.left.indexOf(QLatin1String("</a>"), open + 3, Qt::CaseInsensitive);
  if (close < 0)
    return parts;
  const QString whole = parts.left;
  parts.left = whole.left(open);
  // The 3 and 4 are the tag lengths. For "See <a>log</a>." open is 4 and close is 10, so the link
  // is the 3 characters from 7, "log", and the right part starts at 14.
  parts.link = whole.mid(open + 3, close - open - 3);
  parts.right = whole.mid(close + 4);
  parts.tagged = true;
  return parts;
}

// Lines are placed relative to the layout's own origin, so the caller draws at the text
// rectangle's top left and the returned rectangle is moved there. LinkRect passes an invalid
// colour to get the geometry without any formatting.
QRect CNoteCtrl::LayOut(QTextLayout& layout, const QRect& textRect, const QColor& linkColour) const
{
  const Parts parts = SplitText();
  layout.setText(parts.left + parts.link + parts.right);
  layout.setFont(font());
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  const int linkStart = static_cast<int>(parts.left.size());
  const int linkEnd = linkStart + static_cast<int>(parts.link.size());
  if (parts.tagged && linkColour.isValid()) {
    QTextLayout::FormatRange range;
    range.start = linkStart;
    range.length = linkEnd - linkStart;
    range.format.setForeground(linkColour);
    if (m_linkActive && underMouse())
      range.format.setFontUnderline(true);
    layout.setFormats({range});
  }
  layout.beginLayout();
  qreal y = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width must be set before the height is read, because it decides where the line breaks.
    line.setLineWidth(textRect.width());
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  if (!parts.tagged || parts.link.isEmpty())
    return {};
  QRectF link;
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    // Clips the link's range to this line. A link over characters 10 to 20 with a break at 15
    // gives 10 to 15 and 15 to 20, and the result is one rectangle around both pieces.
    const int from = std::max(linkStart, line.textStart());
    const int to = std::min(linkEnd, line.textStart() + line.textLength());
    if (from >= to)
      continue;
    const qreal x1 = line.cursorToX(from);
    const qreal x2 = line.cursorToX(to);
    // In right-to-left text the range's end can lie left of its start, hence the minimum and the
    // absolute width.
    link |= QRectF(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height());
  }
  return link.translated(textRect.topLeft()).toAlignedRect();
}

QRect CNoteCtrl::LinkRect() const
{
  QTextLayout layout;
  return LayOut(layout, TextRect(), QColor());
}

void CNoteCtrl::SetBorder(bool on)
{
  m_border = on;
  update();
}

void CNoteCtrl::SetTransparent(bool on)
{
  m_transparent = on;
  setAttribute(Qt::WA_TranslucentBackground, on);
  update();
}

// Stopping first gives a renewed blink a full interval. Blinking begins with the hidden phase;
// turning it off leaves the phase true so the text stays visible.
void CNoteCtrl::SetBlink(bool on)
{
  m_blinkTimer.stop();
  m_blinkPhase = true;
  if (on) {
    m_blinkPhase = false;
    m_blinkTimer.start();
  }
  update();
}

void CNoteCtrl::AdvanceBlink()
{
  m_blinkPhase = !m_blinkPhase;
  update(TextRect());
}

void CNoteCtrl::SetImageList(const QPixmap& strip)
{
  m_strip = strip;
  // The strip's height is the image side, which sets both the text's indent and the least height.
  // SetImage needs no such call because every image has the same size.
  updateGeometry();
  update();
}

void CNoteCtrl::SetImage(int index)
{
  if (index == m_image)
    return;
  m_image = index;
  update();
}

void CNoteCtrl::SetLinkActive(bool on)
{
  m_linkActive = on;
  setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // An active link is reached with the Tab key, which lets keyPressEvent work; an inactive note
  // takes no focus.
  setFocusPolicy(on ? Qt::TabFocus : Qt::NoFocus);
  update();
}

QRect CNoteCtrl::TextRectFor(const QRect& client) const
{
  // The corners are inclusive. At width 200 with images of 16 the text runs from 24 to 197, 174
  // pixels. The gap of 8 stays even without an image.
  return QRect(QPoint(client.left() + ImageSide() + kImageGap, client.top() + kTextTop),
               QPoint(client.right() - kTextRightGap, client.bottom()));
}

QRect CNoteCtrl::TextRect() const
{
  return TextRectFor(rect());
}

int CNoteCtrl::heightForWidth(int width) const
{
  // The 10000 is just ample room, so that only the width limits the wrapping.
  const QRect text = TextRectFor(QRect(0, 0, width, 10000));
  const int textHeight = fontMetrics().boundingRect(text, Qt::TextWordWrap, ShownText()).height();
  // The image needs its side plus 3 pixels above and below. With a side of 16 and text 30 high,
  // the choice is between 22 and 38, so the note is 38 high.
  return std::max(ImageSide() + 6, kTextTop + textHeight + 4);
}

QSize CNoteCtrl::sizeHint() const
{
  const int width = std::max(200, fontMetrics().averageCharWidth() * 40);
  return {width, heightForWidth(width)};
}

void CNoteCtrl::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  const QPalette& colours = palette();
  const QColor background = colours.color(QPalette::ToolTipBase);
  if (!m_transparent) {
    if (m_border) {
      painter.fillRect(rect(), background);
    } else {
      painter.setPen(colours.color(QPalette::Mid));
      painter.setBrush(background);
      painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
  }
  if (m_border) {
    painter.setPen(colours.color(QPalette::Dark));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  // The image must lie wholly within the strip: index 2 with a side of 16 needs a strip at least
  // 48 wide. Otherwise no image is drawn, but the text keeps its indent.
  if (m_image >= 0 && ImageSide() > 0 && (m_image + 1) * ImageSide() <= m_strip.width()) {
    painter.drawPixmap(QPoint(3, 3), m_strip, QRect(m_image * ImageSide(), 0, ImageSide(), ImageSide()));
  }
  const QColor own = m_textColourSet ? m_textColour : colours.color(QPalette::ToolTipText);
  // The link part (the whole text outside tag mode) is in the link colour: blue while the
  // link is active, else the text colour; grey while the note is disabled.
  QColor link = m_linkActive ? colours.color(QPalette::Link) : own;
  if (!isEnabled())
    link = colours.color(QPalette::Disabled, QPalette::Text);
  QColor text = m_tagMode ? own : link;
  // The hidden phase changes only the colour, so the text keeps its place and the note its size.
  if (!m_blinkPhase)
    text = background;
  painter.setPen(text);
  const QRect textRect = TextRect();
  if (m_tagMode) {
    QTextLayout layout;
    const QRect linkRect = LayOut(layout, textRect, link);
    painter.setClipRect(textRect.adjusted(0, 0, 0, 100));
    layout.draw(&painter, textRect.topLeft());
    painter.setClipping(false);
    if (hasFocus() && m_linkActive && !linkRect.isEmpty()) {
      painter.setPen(QPen(colours.color(QPalette::Text), 1, Qt::DotLine));
      painter.drawRect(linkRect.adjusted(-1, 0, 0, -1));
    }
    return;
  }
  QFont font = painter.font();
  if (m_linkActive && (underMouse() || hasFocus()))
    font.setUnderline(true);
  painter.setFont(font);
  const QString shown = ShownText();
  painter.drawText(textRect.adjusted(0, 0, 0, 100), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, shown);
  if (hasFocus() && m_linkActive) {
    painter.setPen(QPen(colours.color(QPalette::Text), 1, Qt::DotLine));
    painter.drawRect(painter.boundingRect(textRect, Qt::TextWordWrap, shown).adjusted(-1, 0, 0, -1));
  }
}

void CNoteCtrl::mousePressEvent(QMouseEvent* event)
{
  // A press with another button, or while the link is inactive, clears the flag, so its release
  // cannot count as a click.
  m_pressed = m_linkActive && event->button() == Qt::LeftButton;
  event->accept();
}

void CNoteCtrl::mouseReleaseEvent(QMouseEvent* event)
{
  // In tag mode only the link part answers.
  const QRect target = m_tagMode && SplitText().tagged ? LinkRect() : rect();
  // The link is tested again because the owner may have made it inactive since the press.
  // Releasing outside the target cancels the click.
  const bool click = m_pressed && m_linkActive && target.contains(event->position().toPoint());
  m_pressed = false;
  event->accept();
  if (click)
    emit linkActivated();
}

void CNoteCtrl::keyPressEvent(QKeyEvent* event)
{
  if (m_linkActive &&
      (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
    emit linkActivated();
    return;
  }
  // Other keys go to the base class, which leaves them for the parent to handle.
  QWidget::keyPressEvent(event);
}

void CNoteCtrl::changeEvent(QEvent* event)
{
  // Colours are looked up at paint time, so a repaint is enough to pick up a new palette or the
  // disabled grey.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
    update();
  QWidget::changeEvent(event);
}
