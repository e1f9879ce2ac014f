// The program's own pages, their stylesheet, scripts and images, carried as Qt resources
// and reached by "res:" URLs ("res:ReaderInfo.htm", "res:STYLESHEET.CSS",
// "res:GIF/EVENT_SECURITY.GIF"). Names are matched without regard to case.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

namespace quarn::shell {

// The Qt resource path of a program resource ("ReaderInfo.htm" -> ":/html/ReaderInfo.htm"),
// empty when the program has none of that name.
QString ProgramResourcePath(const QString& name);

// The content of a res: URL (bytes of a stylesheet or script, an image); an empty value for
// every other URL or a name the program lacks.
QVariant LoadProgramResource(int type, const QUrl& url);

// The text of a res: URL, empty when there is none.
QString ProgramResourceText(const QString& url);

}  // namespace quarn::shell
