// quarn-clipboard: writes the text of the system clipboard to its output (UTF-8) and ends with
// 0, or with 3 when the clipboard holds no text. The program reads another program's clipboard
// through it (CClipboardText): the read waits on that program's answer, and a helper that waits
// too long is ended without the program waiting.
#include <QClipboard>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
  QGuiApplication app(argc, argv);
  const QByteArray text = QGuiApplication::clipboard()->text().toUtf8();
  if (text.isEmpty())
    return 3;
  return std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout) ==
             static_cast<std::size_t>(text.size()) && std::fflush(stdout) == 0
           ? 0
           : 1;
}
