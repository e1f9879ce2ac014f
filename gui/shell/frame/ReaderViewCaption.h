// CReaderViewCaption: the caption the reader view gives the frame: the location's title and
// the view's name, joined as "Door 1 » Users", and the view's image.
#pragma once

#include <QString>

namespace quarn::shell {

class CReaderViewCaption {
public:
  // A null part keeps the part given before (an empty one clears it); image -1 keeps the image.
  void Set(const QString& title, const QString& sub, int image);
  // The parts joined; either alone when the other is empty.
  QString Text() const;
  int Image() const { return m_image; }

private:
  QString m_title;
  QString m_sub;
  int m_image = -1;
};

}  // namespace quarn::shell
