// quarn-instance-probe <exit code>: holds the program's instance (as an interactive Quarn
// does) and answers every handed job with the exit code given. Prints "ready" once it
// listens and "job <n>" for each job; ends when its standard input closes.
// quarn-instance-probe hold: the same, but starts the jobs and never finishes them.
// quarn-instance-probe intruder <uid>: another local user that tries to take this user's
// jobs: drops to <uid> and then takes every name this user's instance could use in the
// shared temporary folder (the bare name and its lock, and the folder quarn-<this uid>
// with a lock and a socket in it). Prints "ready", then "job" for every connection that
// sends it anything.
#include "SingleInstance.h"

#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

int RunIntruder(QApplication& app, uid_t uid)
{
  // The names are this user's; the files are made by the other one.
  const QString name = quarn::shell::CSingleInstance::DefaultName();
  const QString folder = QDir::tempPath() + QStringLiteral("/quarn-%1").arg(::getuid());
  if (::setgid(uid) != 0 || ::setuid(uid) != 0)
    return 4;
  if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
    return 5;
  QLockFile sharedLock(QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral(".lock"));
  QLockFile folderLock(folder + QLatin1Char('/') + name + QStringLiteral(".lock"));
  if (!sharedLock.tryLock(0) || !folderLock.tryLock(0))
    return 6;
  QLocalServer bare;
  QLocalServer inFolder;
  bare.setSocketOptions(QLocalServer::WorldAccessOption);
  inFolder.setSocketOptions(QLocalServer::WorldAccessOption);
  if (!bare.listen(name) || !inFolder.listen(folder + QLatin1Char('/') + name + QStringLiteral(".socket")))
    return 7;
  ::chmod(QFile::encodeName(folder).constData(), 0777);
  for (QLocalServer* server : {&bare, &inFolder})
    QObject::connect(server, &QLocalServer::newConnection, &app, [server] {
      while (QLocalSocket* socket = server->nextPendingConnection())
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
          socket->readAll();
          std::printf("job\n");
          std::fflush(stdout);
        });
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

}  // namespace

int main(int argc, char** argv)
{
  if (argc < 2)
    return 2;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (std::strcmp(argv[1], "intruder") == 0)
    return argc == 3 ? RunIntruder(app, static_cast<uid_t>(std::atoi(argv[2]))) : 2;
  const bool hold = std::strcmp(argv[1], "hold") == 0;
  const int answer = hold ? 0 : std::atoi(argv[1]);
  quarn::shell::CSingleInstance instance;
  if (!instance.Acquire() || !instance.IsPrimary())
    return 3;
  QObject::connect(&instance, &quarn::shell::CSingleInstance::StartTask, &instance, [&](int job, int ticket) {
    std::printf("job %d\n", job);
    std::fflush(stdout);
    if (!hold)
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
