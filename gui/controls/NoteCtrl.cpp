#include "gui/controls/NoteCtrl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr int kTextTop = 4;
constexpr int kTextRightGap = 2;
constexpr int kImageGap = 8;

}  // namespace

CNoteCtrl::CNoteCtrl(QWidget* parent) : QWidget(parent) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  m_blinkTimer.setInterval(kBlinkInterval);
  connect(&m_blinkTimer, &QTimer::timeout, this, &CNoteCtrl::AdvanceBlink);
}

void CNoteCtrl::SetTextColor(const QColor& colour) {
  m_textColour = colour;
  m_textColourSet = true;
  update();
}

void CNoteCtrl::SetText(const QString& text, bool show) {
  m_text = text.left(2047);
  setAccessibleDescription(m_text);
  if (show) this->show();
  updateGeometry();
  update();
}

void CNoteCtrl::SetBorder(bool on) {
  m_border = on;
  update();
}

void CNoteCtrl::SetTransparent(bool on) {
  m_transparent = on;
  setAttribute(Qt::WA_TranslucentBackground, on);
  update();
}

void CNoteCtrl::SetBlink(bool on) {
  m_blinkTimer.stop();
  m_blinkPhase = true;
  if (on) {
    m_blinkPhase = false;
    m_blinkTimer.start();
  }
  update();
}

void CNoteCtrl::AdvanceBlink() {
  m_blinkPhase = !m_blinkPhase;
  update(TextRect());
}

void CNoteCtrl::SetImageList(const QPixmap& strip) {
  m_strip = strip;
  updateGeometry();
  update();
}

void CNoteCtrl::SetImage(int index) {
  if (index == m_image) return;
  m_image = index;
  update();
}

void CNoteCtrl::SetLinkActive(bool on) {
  m_linkActive = on;
  setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setFocusPolicy(on ? Qt::TabFocus : Qt::NoFocus);
  update();
}

QRect CNoteCtrl::TextRectFor(const QRect& client) const {
  return QRect(QPoint(client.left() + ImageSide() + kImageGap, client.top() + kTextTop),
               QPoint(client.right() - kTextRightGap, client.bottom()));
}

QRect CNoteCtrl::TextRect() const { return TextRectFor(rect()); }

int CNoteCtrl::heightForWidth(int width) const {
  const QRect text = TextRectFor(QRect(0, 0, width, 10000));
  const int textHeight = fontMetrics().boundingRect(text, Qt::TextWordWrap, m_text).height();
  return std::max(ImageSide() + 6, kTextTop + textHeight + 4);
}

QSize CNoteCtrl::sizeHint() const {
  const int width = std::max(200, fontMetrics().averageCharWidth() * 40);
  return {width, heightForWidth(width)};
}

void CNoteCtrl::paintEvent(QPaintEvent*) {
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
  if (m_image >= 0 && ImageSide() > 0 && (m_image + 1) * ImageSide() <= m_strip.width()) {
    painter.drawPixmap(QPoint(3, 3), m_strip, QRect(m_image * ImageSide(), 0, ImageSide(), ImageSide()));
  }
  QColor text = m_textColourSet ? m_textColour : colours.color(QPalette::ToolTipText);
  if (m_linkActive) text = colours.color(QPalette::Link);
  if (!isEnabled()) text = colours.color(QPalette::Disabled, QPalette::Text);
  if (!m_blinkPhase) text = background;
  painter.setPen(text);
  QFont font = painter.font();
  if (m_linkActive && (underMouse() || hasFocus())) font.setUnderline(true);
  painter.setFont(font);
  const QRect textRect = TextRect();
  painter.drawText(textRect.adjusted(0, 0, 0, 100), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_text);
  if (hasFocus() && m_linkActive) {
    painter.setPen(QPen(colours.color(QPalette::Text), 1, Qt::DotLine));
    painter.drawRect(painter.boundingRect(textRect, Qt::TextWordWrap, m_text).adjusted(-1, 0, 0, -1));
  }
}

void CNoteCtrl::mousePressEvent(QMouseEvent* event) {
  m_pressed = m_linkActive && event->button() == Qt::LeftButton;
  event->accept();
}

void CNoteCtrl::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = m_pressed && m_linkActive && rect().contains(event->position().toPoint());
  m_pressed = false;
  event->accept();
  if (click) emit linkActivated();
}

void CNoteCtrl::keyPressEvent(QKeyEvent* event) {
  if (m_linkActive && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
    emit linkActivated();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CNoteCtrl::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(event);
}
