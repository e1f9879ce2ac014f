/*
 * Keeps the caption's parts between calls, so that one part can be replaced alone and the text
 * joined again from what is held.
 */
#include "ReaderViewCaption.h"

namespace quarn::shell {

void CReaderViewCaption::Set(const QString& title, const QString& sub, int image)
{
  if (!title.isNull())
    m_title = title;
  if (!sub.isNull())
    m_sub = sub;
  if (image != -1)
    m_image = image;
}

QString CReaderViewCaption::Text() const
{
  QString text = m_title;
  if (!m_sub.isEmpty())
    text += (text.isEmpty() ? QString() : QStringLiteral(" \u00bb ")) + m_sub;
  return text;
}

}  // namespace quarn::shell
