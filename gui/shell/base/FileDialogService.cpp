/*
 * String helpers for the file dialogs; none of them opens a file. Filter texts become Qt entries,
 * FilterSuffix reads a suffix back out of such an entry, and SavedFileName uses it to complete a
 * chosen path. ExportFileTypeOfName judges a name by its extension alone.
 */
#include "FileDialogService.h"

#include "QuarnAPI.h"

#include <QFileInfo>

namespace quarn::shell {

QStringList FilterListFromText(const QString& text)
{
  const QStringList items = text.split(u'|');
  QStringList filters;
  // An unpaired last item, such as the empty one after a closing '|', is skipped.
  for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
    if (items[i].isEmpty())
      break;
    QString patterns = items[i + 1];
    patterns.replace(u';', u' ');
    // One arg call fills both places, so a "%2" within a name stays literal.
    filters << QStringLiteral("%1 (%2)").arg(items[i], patterns.simplified());
  }
  return filters;
}

QString FilterSuffix(const QString& filter)
{
  // The patterns stand between the last parentheses: "XML files (*.xml)".
  const qsizetype open = filter.lastIndexOf(u'(');
  const qsizetype close = filter.lastIndexOf(u')');
  const QString patterns = open >= 0 && close > open ? filter.mid(open + 1, close - open - 1) : filter;
  const QString first = patterns.simplified().section(u' ', 0, 0);
  if (!first.startsWith(QLatin1String("*.")))
    return QString();
  const QString suffix = first.mid(2);
  // "*.*" leaves "*" and so no suffix; "*.tar.gz" gives "tar.gz".
  return suffix.contains(u'*') || suffix.contains(u'?') ? QString() : suffix;
}

QString SavedFileName(const FileDialogRequest& request, const FileDialogResult& result)
{
  if (result.path.isEmpty() || QFileInfo(result.path).fileName().contains(u'.'))
    return result.path;
  // An index outside the list yields an empty filter, hence the default suffix.
  QString suffix = FilterSuffix(request.filters.value(result.filterIndex));
  if (suffix.isEmpty())
    suffix = request.defaultSuffix;
  return suffix.isEmpty() ? result.path : result.path + u'.' + suffix;
}

DWORD ExportFileTypeOfName(const QString& fileName)
{
  // The extension of the name's last part only: a '.' in a folder name says nothing.
  const QString name = QFileInfo(fileName).fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0)
    return 0;
  const QString extension = name.mid(dot);
  if (extension.compare(QStringLiteral(".csv"), Qt::CaseInsensitive) == 0)
    return ftCSV;
  if (extension.compare(QStringLiteral(".html"), Qt::CaseInsensitive) == 0)
    return ftHTML;
  // A name ending in '.' lands here too.
  return ftXML;
}

}  // namespace quarn::shell
