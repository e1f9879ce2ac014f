/*
 * Finds and reads files carried under :/html/ for callers that hold a res: URL or a bare name. A
 * URL is cut down to a relative name, the name is case-folded and looked up in an index, and the
 * stored path found there is opened and its bytes converted for the resource type asked for. A
 * refused URL becomes an empty name, which the index lacks, so it ends in the same empty result as
 * an unknown name.
 */
#include "PageResources.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QTextDocument>

namespace quarn::shell {

namespace {

const QHash<QString, QString>& ResourceIndex()
{
  static const QHash<QString, QString> index = [] {
    QHash<QString, QString> names;
    const QString root = QStringLiteral(":/html/");
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      // ":/html/GIF/X.GIF" is filed under "gif/x.gif" and keeps its stored spelling, because Qt
      // resource paths are case-sensitive when opened.
      names.insert(path.mid(root.size()).toCaseFolded(), path);
    }
    return names;
  }();
  return index;
}

// The resource name of a res: URL ("res:GIF/X.GIF" -> "GIF/X.GIF"); empty for another scheme.
QString NameOf(const QUrl& url)
{
  if (url.scheme().compare(QLatin1String("res"), Qt::CaseInsensitive) != 0 || !url.host().isEmpty())
    return QString();
  QString path = url.path();
  while (path.startsWith(QLatin1Char('/')))
    path.remove(0, 1);
  return path.contains(QLatin1String("..")) ? QString() : path;
}

}  // namespace

QString ProgramResourcePath(const QString& name)
{
  return ResourceIndex().value(name.toCaseFolded());
}

QVariant LoadProgramResource(int type, const QUrl& url)
{
  const QString path = ProgramResourcePath(NameOf(url));
  if (path.isEmpty())
    return QVariant();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return QVariant();
  const QByteArray data = file.readAll();
  if (type == QTextDocument::ImageResource)
    return QImage::fromData(data);
  if (type == QTextDocument::StyleSheetResource)
    return QString::fromUtf8(data);
  return data;
}

QString ProgramResourceText(const QString& url)
{
  return QString::fromUtf8(LoadProgramResource(QTextDocument::UnknownResource, QUrl(url)).toByteArray());
}

}  // namespace quarn::shell
