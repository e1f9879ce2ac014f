// CCaptionBar: the strip above the content area that names what it shows, with an image
// at its right end. Flat, in the button-face colour, bold Arial 11 point, the text cut with
// an ellipsis before the image.
#pragma once

#include <QList>
#include <QMargins>
#include <QPixmap>
#include <QWidget>

namespace quarn::shell {

class CCaptionBar : public QWidget {
  Q_OBJECT
public:
  explicit CCaptionBar(QWidget* parent = nullptr);

  void SetText(const QString& text);
  QString Text() const { return m_text; }
  void SetTextColor(const QColor& color);
  // The images: square, as high as the bitmap; a missing bitmap leaves none.
  void LoadImages(unsigned bitmapId);
  void SetImages(const QList<QPixmap>& images);
  void SetImage(const QPixmap& image);  // an image of its own in place of the list's
  void SetImageIndex(int index);        // negative: none
  void SetTextInsets(const QMargins& insets);
  void SetBackgroundInsets(const QMargins& insets) { m_backgroundInsets = insets; }
  // Where the text goes (for tests and layout checks).
  QRect TextRect() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  QPixmap CurrentImage() const;

  QString m_text;
  QColor m_textColor;
  QList<QPixmap> m_images;
  QPixmap m_ownImage;
  int m_imageIndex = 0;
  QMargins m_textInsets{6, 6, 6, 6};
  QMargins m_backgroundInsets;
};

}  // namespace quarn::shell
