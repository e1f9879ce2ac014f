// quarn-clipboard [--selection]: writes the text of the system clipboard (with --selection, of
// the X selection: the text last selected) to its output (UTF-8) and ends with 0, or with 3
// when it holds no text. The program reads another program's clipboard through it
// (CClipboardText): the read waits on that program's answer, and a helper that waits too long
// is ended without the program waiting.
#include <QClipboard>
#include <QGuiApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
  QGuiApplication app(argc, argv);
  const bool selection = QGuiApplication::arguments().contains(QStringLiteral("--selection"));
  const QByteArray text =
      QGuiApplication::clipboard()->text(selection ? QClipboard::Selection : QClipboard::Clipboard).toUtf8();
  if (text.isEmpty())
    return 3;
  return std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout) ==
                     static_cast<std::size_t>(text.size()) &&
                 std::fflush(stdout) == 0
             ? 0
             : 1;
}
