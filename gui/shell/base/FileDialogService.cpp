#include "FileDialogService.h"

namespace quarn::shell {

QStringList FilterListFromText(const QString& text)
{
  const QStringList items = text.split(u'|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
    if (items[i].isEmpty())
      break;
    QString patterns = items[i + 1];
    patterns.replace(u';', u' ');
    filters << QStringLiteral("%1 (%2)").arg(items[i], patterns.simplified());
  }
  return filters;
}

}  // namespace quarn::shell
