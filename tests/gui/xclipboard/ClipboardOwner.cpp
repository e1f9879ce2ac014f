// quarn-test-clipboard-owner FILE: a program that takes the X clipboard and the X selection
// with the text of FILE (UTF-8), says "owned" on its output and then serves both until it is
// ended. The X clipboard tests stop it (SIGSTOP) to make an owner that never answers.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
  QGuiApplication app(argc, argv);
  if (argc < 2)
    return 2;
  QFile file(QString::fromLocal8Bit(argv[1]));
  if (!file.open(QIODevice::ReadOnly))
    return 2;
  const QString text = QString::fromUtf8(file.readAll());
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(text);
  clipboard->setText(text, QClipboard::Selection);
  if (!clipboard->ownsClipboard() || !clipboard->ownsSelection())
    return 1;
  std::puts("owned");
  std::fflush(stdout);
  return QGuiApplication::exec();
}
