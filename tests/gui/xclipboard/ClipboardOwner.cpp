// quarn-test-clipboard-owner FILE: a program that takes the X clipboard with the text of FILE
// (UTF-8), says "owned" on its output and then serves the clipboard until it is ended. The
// X clipboard tests stop it (SIGSTOP) to make an owner that never answers.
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
  QGuiApplication::clipboard()->setText(QString::fromUtf8(file.readAll()));
  if (!QGuiApplication::clipboard()->ownsClipboard())
    return 1;
  std::puts("owned");
  std::fflush(stdout);
  return QGuiApplication::exec();
}
