// quarn-instance-probe <exit code>: holds the program's instance (as an interactive Quarn
// does) and answers every handed job with the exit code given. Prints "ready" once it
// listens and "job <n>" for each job; ends when its standard input closes.
#include "SingleInstance.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

int main(int argc, char** argv)
{
  if (argc != 2)
    return 2;
  const int answer = std::atoi(argv[1]);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  quarn::shell::CSingleInstance instance;
  if (!instance.Acquire())
    return 3;
  QObject::connect(&instance, &quarn::shell::CSingleInstance::StartTask, &instance, [&](int job, int ticket) {
    std::printf("job %d\n", job);
    std::fflush(stdout);
    instance.FinishTask(ticket, answer);
  });
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[64];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
      app.quit();
  });
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
