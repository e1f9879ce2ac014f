// The text a pane's list shows in place of rows it does not have ("No events found.").
#pragma once

#include <QString>

class QAbstractScrollArea;

// Paints text centred over the list's empty viewport, greyed; false (nothing painted) when
// text is empty, so the list paints its rows.
bool PaintEmptyListText(QAbstractScrollArea& list, const QString& text);
