/*
 * Converts UTF-16 text for the pages and makes table cells that can be selected but not edited.
 */
#include "TransferShared.h"

namespace transfer_pages {

QString Text16(const std::u16string& text)
{
  return QString::fromStdU16String(text);
}

QStandardItem* ReadOnlyItem(const QString& text)
{
  auto* item = new QStandardItem(text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

}  // namespace transfer_pages
