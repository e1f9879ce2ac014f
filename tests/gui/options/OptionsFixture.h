// The options dialog and the archive on simulated readers behind the real API: the English
// texts, a context whose services record what the windows ask, a scheduler that keeps its
// jobs in memory, and the registry helpers the tests read back with.
#pragma once

#include "EventsFixture.h"
#include "FakeServices.h"

#include "gui/panes/ScheduledTasks.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/LogonAccount.h"

#include "platform/registry/Registry.h"

#include <QString>

#include <map>
#include <vector>

namespace quarn::test {

// A scheduler in memory. Like a real one, it can do nothing while it is not available;
// removeFails makes it refuse to remove.
class FakeScheduler : public quarn::panes::ITaskScheduler {
public:
  bool available = true;
  bool removeFails = false;
  quarn::panes::SchedulerResult writeResult = quarn::panes::SchedulerResult::Ok;
  std::map<QString, quarn::panes::ScheduledJob> jobs;
  int writes = 0;
  int removes = 0;

  bool Start() override { return available; }
  bool Read(const QString& name, int* hour, int* minute) override
  {
    const auto it = jobs.find(name);
    if (!available || it == jobs.end())
      return false;
    *hour = it->second.hour;
    *minute = it->second.minute;
    return true;
  }
  quarn::panes::SchedulerResult Write(const quarn::panes::ScheduledJob& job) override
  {
    ++writes;
    if (!available)
      return quarn::panes::SchedulerResult::Failed;
    if (writeResult == quarn::panes::SchedulerResult::Ok)
      jobs[job.name] = job;
    return writeResult;
  }
  bool Remove(const QString& name) override
  {
    ++removes;
    if (!available || removeFails)
      return false;
    jobs.erase(name);
    return true;
  }
};

class OptionsTest : public EventsReadersTest {
protected:
  void SetUp() override
  {
    EventsReadersTest::SetUp();
    context.options = std::make_unique<COptionsInfo>();
    context.oem = std::make_unique<COEMInfo>();
    context.launcher = nullptr;
    context.locale = nullptr;
    auto account = std::make_shared<CLogonAccount>();
    account->SetName(u"Site Admin");
    account->SetLevel(2);
    context.currentAccount = account;
  }
  static DWORD Number(HKEY root, const char16_t* name, DWORD fallback = 0xDEAD)
  {
    CRegistry key;
    DWORD value = fallback;
    if (key.Open(root, u"Software\\Tarvelo\\Quarn") == ERROR_SUCCESS)
      key.QueryDWORD(name, value);
    return value;
  }
  // The text value, or "<missing>".
  static QString Text(HKEY root, const char16_t* name)
  {
    CRegistry key;
    char16_t buffer[2048] = {};
    if (key.Open(root, u"Software\\Tarvelo\\Quarn") != ERROR_SUCCESS ||
        key.QueryString(name, buffer, 2048) != ERROR_SUCCESS)
      return QStringLiteral("<missing>");
    return QString::fromUtf16(buffer);
  }
  static void SetNumber(HKEY root, const char16_t* name, DWORD value)
  {
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(root, u"Software\\Tarvelo\\Quarn", CRegistry::OpenCreate));
    ASSERT_EQ(ERROR_SUCCESS, key.SetDWORD(name, value));
  }
  static void SetText(HKEY root, const char16_t* name, const QString& value)
  {
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(root, u"Software\\Tarvelo\\Quarn", CRegistry::OpenCreate));
    ASSERT_EQ(ERROR_SUCCESS, key.SetString(name, reinterpret_cast<const char16_t*>(value.utf16())));
  }

  FakeScheduler scheduler;
};

}  // namespace quarn::test
