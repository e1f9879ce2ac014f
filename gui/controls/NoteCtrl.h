// An information box: a framed panel in the tooltip colour with an optional small image at
// its top left and a word-wrapped text. Its text can act as a link once the owner makes it
// active; until then mouse presses do nothing. In tag mode only the part between <a> and </a>
// is the link; the rest is plain text around it.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

class QTextLayout;

class CNoteCtrl : public QWidget {
  Q_OBJECT

public:
  static constexpr int kBlinkInterval = 500;  // ms per blink phase

  explicit CNoteCtrl(QWidget* parent = nullptr);

  void SetTextColor(const QColor& colour);
  // Also shows the note when `show` is true.
  void SetText(const QString& text, bool show = true);
  QString Text() const { return m_text; }
  // What the note shows: its own text, or the window title when that is empty.
  QString ShownText() const;
  void SetTagMode(bool on);
  bool IsTagMode() const { return m_tagMode; }
  // Where the link part is drawn (tag mode with a link part; else empty).
  QRect LinkRect() const;
  void SetBorder(bool on);
  // A transparent note draws neither background nor frame.
  void SetTransparent(bool on);
  // Blinking shows and hides the text in turn.
  void SetBlink(bool on);
  bool IsBlinking() const { return m_blinkTimer.isActive(); }
  bool BlinkPhase() const { return m_blinkPhase; }
  void AdvanceBlink();
  // A strip of square images as high as the pixmap.
  void SetImageList(const QPixmap& strip);
  void SetImage(int index);
  void SetLinkActive(bool on);
  bool IsLinkActive() const { return m_linkActive; }
  // Where the text is drawn for the current size.
  QRect TextRect() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

signals:
  void linkActivated();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  int ImageSide() const { return m_strip.isNull() ? 0 : m_strip.height(); }
  QRect TextRectFor(const QRect& client) const;
  struct Parts {
    QString left, link, right;
    bool tagged = false;  // a link part was found
  };
  Parts SplitText() const;
  // The shown text laid out word-wrapped into the text rectangle; the link part's range is
  // formatted in the link font and colour. Returns the link's rectangle (tag mode only).
  QRect LayOut(QTextLayout& layout, const QRect& textRect, const QColor& linkColour) const;

  QString m_text;
  QColor m_textColour;
  bool m_textColourSet = false;
  bool m_border = false;
  bool m_transparent = false;
  bool m_blinkPhase = true;
  bool m_linkActive = false;
  bool m_pressed = false;
  bool m_tagMode = false;
  QPixmap m_strip;
  int m_image = -1;
  QTimer m_blinkTimer;
};
