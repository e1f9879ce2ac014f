/*
 * Fills the list's viewport with its base colour before drawing the text over it; as QPainter on a
 * widget requires, the call belongs inside the viewport's paint event.
 */
#include "EmptyListText.h"

#include <QAbstractScrollArea>
#include <QPainter>

bool PaintEmptyListText(QAbstractScrollArea& list, const QString& text)
{
  if (text.isEmpty())
    return false;
  QWidget* viewport = list.viewport();
  QPainter painter(viewport);
  painter.fillRect(viewport->rect(), list.palette().color(QPalette::Base));
  QFont font(QStringLiteral("Verdana"));
  font.setPointSize(12);
  painter.setFont(font);
  painter.setPen(list.palette().color(QPalette::Disabled, QPalette::Text));
  painter.drawText(viewport->rect(), Qt::AlignCenter | Qt::TextWordWrap, text);
  return true;
}
