// The program started twice: one interactive instance per user, scheduled starts handing
// their job to it or doing the job themselves without a window, and the exit codes.
#include "LogonAccount.h"
#include "MachineSettingsScripts.h"
#include "TempStore.h"
#include "TimeSchemeInfo.h"

#include "platform/registry/Registry.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class TwoProcessTest : public quarn::test::TempStoreTest {
protected:
  void SetUp() override
  {
    TempStoreTest::SetUp();
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("QUARN_REGISTRY_DIR"), QString::fromStdString((m_root / "registry").string()));
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(m_root.string()));
    // Every serial port points at a device that does not exist.
    CRegistry ports;
    ASSERT_EQ(ERROR_SUCCESS, ports.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Ports", CRegistry::OpenCreate));
    for (int n = 1; n <= 32; ++n) {
      const std::u16string name = u"COM" + QString::number(n).toStdU16String();
      const std::u16string device = QString::fromStdString((m_root / "no-port").string()).toStdU16String();
      ASSERT_EQ(ERROR_SUCCESS, ports.SetString(name.c_str(), device.c_str()));
    }
    ports.Close();
    QProcess regsvr;
    regsvr.setProcessEnvironment(m_env);
    regsvr.start(QStringLiteral(QUARN_REGSVR), {QStringLiteral(QUARN_API_MODULE)});
    ASSERT_TRUE(regsvr.waitForFinished(30000));
    ASSERT_EQ(regsvr.exitCode(), 0) << regsvr.readAllStandardError().toStdString();
  }
  void TearDown() override
  {
    if (m_probe.state() != QProcess::NotRunning) {
      m_probe.closeWriteChannel();
      if (!m_probe.waitForFinished(5000))
        m_probe.kill();
      m_probe.waitForFinished(5000);
    }
    TempStoreTest::TearDown();
  }

  // A stand-in interactive instance answering every job with `answer`.
  void StartInstance(int answer) { StartProbe({QString::number(answer)}); }
  void StartProbe(const QStringList& arguments)
  {
    m_probe.setProcessEnvironment(m_env);
    m_probe.start(QStringLiteral(QUARN_INSTANCE_PROBE), arguments);
    ASSERT_TRUE(m_probe.waitForStarted(10000));
    ASSERT_TRUE(m_probe.waitForReadyRead(10000));
    ASSERT_EQ(m_probe.readLine().trimmed(), "ready");
  }

  struct Run {
    int exitCode;
    std::string errors;
  };
  Run RunProgram(const QStringList& arguments, bool withoutPlatform = false,
                 const QString& path = QStringLiteral(QUARN_PROGRAM))
  {
    QProcess program;
    QProcessEnvironment env = m_env;
    if (withoutPlatform) {
      env.remove(QStringLiteral("QT_QPA_PLATFORM"));
      env.remove(QStringLiteral("DISPLAY"));
      env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }
    program.setProcessEnvironment(env);
    program.start(path, arguments);
    EXPECT_TRUE(program.waitForFinished(60000)) << "the program waited for an operator";
    if (program.state() != QProcess::NotRunning) {
      program.kill();
      program.waitForFinished();
    }
    return {program.exitStatus() == QProcess::NormalExit ? static_cast<signed char>(program.exitCode()) : -100,
            program.readAllStandardError().toStdString()};
  }

  static void StoreJobAccount(const char16_t* prefix, const char16_t* name, DWORD level)
  {
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn", CRegistry::OpenCreate));
    ASSERT_EQ(ERROR_SUCCESS, key.SetString((std::u16string(prefix) + u"_AccountName").c_str(), name));
    ASSERT_EQ(ERROR_SUCCESS, key.SetDWORD((std::u16string(prefix) + u"_AccountLevel").c_str(), level));
  }
  static void StoreAccount(const char16_t* name, DWORD rights)
  {
    CLogonAccount account;
    ASSERT_TRUE(account.SetName(name));
    account.SetRights(rights);
    ASSERT_TRUE(account.SetPassword(u"secret1", false));
    ASSERT_TRUE(account.Save());
  }

  QProcessEnvironment m_env;
  QProcess m_probe;
};

TEST_F(TwoProcessTest, SecondInteractiveStartIsRefused)
{
  StartInstance(0);
  const Run run = RunProgram({});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.errors.find("message 4015:"), std::string::npos) << run.errors;
}

// A session without a runtime folder, where another local user took our folder in the shared
// temporary folder first: the lock beside the settings store still keeps the program to one
// interactive instance. Where that folder is open to others too, the start is refused and
// says why.
TEST_F(TwoProcessTest, WithoutAPrivateRuntimeFolderASecondInteractiveStartIsStillRefused)
{
  if (std::filesystem::exists("/run/user/" + std::to_string(::getuid())))
    GTEST_SKIP() << "this machine has a session folder for the user";
  m_env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  const std::filesystem::path shared = m_root / "shared";
  const std::filesystem::path taken = shared / ("quarn-" + std::to_string(::getuid()));
  std::filesystem::create_directories(taken);
  ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
  ASSERT_EQ(0, ::chmod(taken.c_str(), 0700));
  ASSERT_EQ(0, ::chown(taken.c_str(), 65534, 65534));
  m_env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(shared.string()));
  StartInstance(0);
  const Run second = RunProgram({});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_NE(second.errors.find("message 4015:"), std::string::npos) << second.errors;

  const std::filesystem::path open = m_root / "open";
  std::filesystem::create_directories(open);
  ASSERT_EQ(0, ::chmod(open.c_str(), 0777));
  m_env.remove(QStringLiteral("QUARN_REGISTRY_DIR"));
  m_env.insert(QStringLiteral("QUARN_CLASSES_DB"),
               QString::fromStdString((m_root / "registry" / "classes.db").string()));
  m_env.insert(QStringLiteral("QUARN_MACHINE_DB"),
               QString::fromStdString((m_root / "registry" / "machine.db").string()));
  m_env.insert(QStringLiteral("QUARN_USER_DB"), QString::fromStdString((open / "user.db").string()));
  const Run nowhere = RunProgram({});
  EXPECT_EQ(nowhere.exitCode, 0);
  EXPECT_NE(nowhere.errors.find("message 13402:"), std::string::npos) << nowhere.errors;
}

// A class store the program may not use (its folder writable by the group) is why no language
// module is found: the start names the folder and the reason, not the module it missed.
TEST_F(TwoProcessTest, AClassStoreItMayNotUseIsNamedWithItsReason)
{
  const std::filesystem::path folder = m_root / "registry";
  ASSERT_EQ(0, ::chmod(folder.c_str(), 0775));
  const Run run = RunProgram({});
  ::chmod(folder.c_str(), 0700);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.errors.find("since " + folder.string() + " may be written by other users"), std::string::npos)
      << run.errors;
  EXPECT_EQ(run.errors.find("Loading language dll"), std::string::npos) << run.errors;
}

TEST_F(TwoProcessTest, ScheduledStartHandsItsJobToTheRunningInstanceAndReturnsItsResult)
{
  StoreAccount(u"Night", LOGON_RIGHT_USER);
  StoreJobAccount(u"SyncClocks", u"Night", LOGON_LEVEL_USER);
  StoreJobAccount(u"AutoArchive", u"Night", LOGON_LEVEL_USER);
  StartInstance(7);
  EXPECT_EQ(RunProgram({QStringLiteral("-ArchiveEvents")}).exitCode, 7);
  EXPECT_EQ(RunProgram({QStringLiteral("/SyncClocks")}).exitCode, 7);
  m_probe.closeWriteChannel();
  ASSERT_TRUE(m_probe.waitForFinished(10000));
  EXPECT_EQ(m_probe.readAllStandardOutput().toStdString(), "job 1\njob 2\n");
}

TEST_F(TwoProcessTest, AnInstanceThatEndsWithoutAResultFailsTheJob)
{
  StoreAccount(u"Night", LOGON_RIGHT_USER);
  StoreJobAccount(u"AutoArchive", u"Night", LOGON_LEVEL_USER);
  StartProbe({QStringLiteral("hold")});
  QProcess program;
  program.setProcessEnvironment(m_env);
  program.start(QStringLiteral(QUARN_PROGRAM), {QStringLiteral("-ArchiveEvents")});
  ASSERT_TRUE(m_probe.waitForReadyRead(30000));
  EXPECT_EQ(m_probe.readLine().trimmed(), "job 1");
  m_probe.closeWriteChannel();  // the instance ends with the job started
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(program.exitCode(), 1);
}

TEST_F(TwoProcessTest, AnotherUserWhoTakesTheNamesFirstNeverReceivesTheJob)
{
  // As under cron: no runtime folder named; the temporary folder is shared with another
  // local user, who took every name there first.
  m_env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  const std::filesystem::path shared = m_root / "shared";
  std::filesystem::create_directories(shared);
  ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
  ASSERT_EQ(0, ::chmod(m_root.c_str(), 0711));
  m_env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(shared.string()));
  StartProbe({QStringLiteral("intruder"), QStringLiteral("65534")});
  StoreAccount(u"Night", LOGON_RIGHT_USER);
  StoreJobAccount(u"AutoArchive", u"Night", LOGON_LEVEL_USER);
  // The job runs here (an archive of no reader succeeds) and the other user gets nothing.
  const Run run = RunProgram({QStringLiteral("-ArchiveEvents")});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  m_probe.closeWriteChannel();
  ASSERT_TRUE(m_probe.waitForFinished(10000));
  EXPECT_EQ(m_probe.exitCode(), 0) << m_probe.readAllStandardError().toStdString();
  EXPECT_EQ(m_probe.readAllStandardOutput().toStdString(), "") << "the other user received the job";
}

TEST_F(TwoProcessTest, WithoutAnInstanceTheScheduledRunDoesTheJobHeadless)
{
  StoreAccount(u"Night", LOGON_RIGHT_USER);
  StoreJobAccount(u"SyncClocks", u"Night", LOGON_LEVEL_USER);
  StoreJobAccount(u"AutoArchive", u"Night", LOGON_LEVEL_USER);
  // No display and no platform named: the run still ends by itself. There are no readers to
  // synchronize (the job fails), and an archive of no reader is an empty one (it succeeds).
  const Run sync = RunProgram({QStringLiteral("-SyncClocks")}, true);
  EXPECT_EQ(sync.exitCode, 1) << sync.errors;
  EXPECT_EQ(RunProgram({QStringLiteral("-ArchiveEvents")}, true).exitCode, 0);
}

TEST_F(TwoProcessTest, AScheduledRunThatCannotStartEndsAsAFailedJob)
{
  StoreAccount(u"Night", LOGON_RIGHT_USER);
  StoreJobAccount(u"SyncClocks", u"Night", LOGON_LEVEL_USER);
  StoreJobAccount(u"AutoArchive", u"Night", LOGON_LEVEL_USER);
  // The API module registered from a folder without the language modules.
  const std::filesystem::path alone = m_root / "alone";
  std::filesystem::create_directories(alone);
  std::filesystem::copy_file(QUARN_API_MODULE, alone / "libQuarnAPI.so");
  QProcess regsvr;
  regsvr.setProcessEnvironment(m_env);
  regsvr.start(QStringLiteral(QUARN_REGSVR), {QString::fromStdString((alone / "libQuarnAPI.so").string())});
  ASSERT_TRUE(regsvr.waitForFinished(30000));
  ASSERT_EQ(regsvr.exitCode(), 0) << regsvr.readAllStandardError().toStdString();
  for (const char* job : {"-SyncClocks", "-ArchiveEvents"}) {
    const Run run = RunProgram({QString::fromLatin1(job)});
    EXPECT_NE(run.errors.find("Fatal Error"), std::string::npos) << job << ": " << run.errors;
    EXPECT_EQ(run.exitCode, 1) << job << ": " << run.errors;
  }
}

TEST_F(TwoProcessTest, AScheduledArchiveNeedsTheProgramsWindowsModuleAndSaysWhyItIsMissing)
{
  StoreAccount(u"Night", LOGON_RIGHT_USER);
  StoreJobAccount(u"AutoArchive", u"Night", LOGON_LEVEL_USER);
  // The program copied without its windows module, then beside a damaged one; and then
  // installed with it.
  const std::filesystem::path bin = m_root / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(QUARN_PROGRAM, bin / "Quarn");
  const QString program = QString::fromStdString((bin / "Quarn").string());
  const Run missing = RunProgram({QStringLiteral("-ArchiveEvents")}, false, program);
  EXPECT_EQ(missing.exitCode, 1) << missing.errors;
  EXPECT_NE(missing.errors.find("The program's windows cannot be loaded: libQuarnWindows.so was not found"),
            std::string::npos)
      << missing.errors;

  {
    std::FILE* file = std::fopen((bin / "libQuarnWindows.so").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("not a library", file);
    std::fclose(file);
  }
  const Run damaged = RunProgram({QStringLiteral("-ArchiveEvents")}, false, program);
  EXPECT_EQ(damaged.exitCode, 1) << damaged.errors;
  EXPECT_NE(damaged.errors.find("The program's windows cannot be loaded: " + (bin / "libQuarnWindows.so").string()),
            std::string::npos)
      << damaged.errors;

  // Installed: the module in the module folder, none beside the program.
  std::filesystem::remove(bin / "libQuarnWindows.so");
  const std::filesystem::path modules = bin / QUARN_WINDOWS_MODULE_DIR;
  std::filesystem::create_directories(modules);
  std::filesystem::copy_file(QUARN_WINDOWS_MODULE, modules / "libQuarnWindows.so");
  const Run installed = RunProgram({QStringLiteral("-ArchiveEvents")}, false, program);
  EXPECT_EQ(installed.exitCode, 0) << installed.errors;
}

TEST_F(TwoProcessTest, ScheduledRunWithoutAUsableAccountEndsWithMinusOneWhetherAnInstanceRunsOrNot)
{
  StoreAccount(u"Clerk", LOGON_RIGHT_USER);
  struct Case {
    const char16_t* name;  // null: no account named
    DWORD level;
  };
  const Case cases[] = {{nullptr, 0}, {u"Nobody", LOGON_LEVEL_USER}, {u"Clerk", LOGON_LEVEL_INSTALLER}, {u"Clerk", 0}};
  for (const bool instance : {false, true}) {
    if (instance)
      StartInstance(0);  // an open program that would end every job with 0
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name ? std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) : "none");
      SCOPED_TRACE(instance ? "with an instance" : "alone");
      if (c.name) {
        StoreJobAccount(u"SyncClocks", c.name, c.level);
      } else {
        CRegistry key;
        if (key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn") == ERROR_SUCCESS) {
          key.DeleteValue(u"SyncClocks_AccountName");
          key.DeleteValue(u"SyncClocks_AccountLevel");
        }
      }
      const Run run = RunProgram({QStringLiteral("-SyncClocks")});
      EXPECT_EQ(run.exitCode, -1) << run.errors;
    }
  }
  // The open program was handed none of them.
  m_probe.closeWriteChannel();
  ASSERT_TRUE(m_probe.waitForFinished(10000));
  EXPECT_EQ(m_probe.readAllStandardOutput().toStdString(), "");
}

TEST_F(TwoProcessTest, TheLogonDialogComesBeforeTheApiIsLoaded)
{
  StoreAccount(u"Clerk", LOGON_RIGHT_USER);
  // The API registered from a folder that has the language modules, and then made
  // unloadable: the logon reads only the account store, so it still shows first (the API's
  // failure is told once the operator has logged on).
  const std::filesystem::path folder = m_root / "api";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(QUARN_API_MODULE, folder / "libQuarnAPI.so");
  std::filesystem::create_directory_symlink(QUARN_LANG_0409_DIR, folder / "Quarn_0409");
  QProcess regsvr;
  regsvr.setProcessEnvironment(m_env);
  regsvr.start(QStringLiteral(QUARN_REGSVR), {QString::fromStdString((folder / "libQuarnAPI.so").string())});
  ASSERT_TRUE(regsvr.waitForFinished(30000));
  ASSERT_EQ(regsvr.exitCode(), 0) << regsvr.readAllStandardError().toStdString();
  std::filesystem::resize_file(folder / "libQuarnAPI.so", 16);
  // Nor are the time schemes' default names (from the language module) given before it.
  ASSERT_EQ(S_OK, quarn::shell::UpdateMachineSettingsRegistration(true));

  m_env.insert(QStringLiteral("QUARN_EXIT_ON_FIRST_WINDOW"), QStringLiteral("1"));
  const Run run = RunProgram({});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.errors.find("first window: Log on to"), std::string::npos) << run.errors;
  CTimeSchemeInfo scheme;
  ASSERT_TRUE(scheme.Load(0));
  EXPECT_EQ(scheme.GetName(), u"Daytime users");
}

}  // namespace
