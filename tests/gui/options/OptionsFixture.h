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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quarn::test {

// A scheduler in memory. Like a real one, it can do nothing while it is not available;
// removeFails makes it refuse to remove, failWith makes every operation answer that result
// (a command that fails or did not answer in time). With hold set, each operation waits until
// the test releases it (a command that hangs, or answers late): a window thread that waited on
// it would be stopped for kHoldBoundMs, which the stall watchdog fails.
class FakeScheduler : public quarn::panes::ITaskScheduler {
public:
  static constexpr int kHoldBoundMs = 5000;

  bool available = true;
  bool removeFails = false;
  std::optional<quarn::panes::SchedulerResult> failWith;
  quarn::panes::SchedulerResult writeResult = quarn::panes::SchedulerResult::Ok;
  std::map<QString, quarn::panes::ScheduledJob> jobs;
  int writes = 0;
  int removes = 0;

  // Operations from now on wait for Release.
  void Hold()
  {
    std::lock_guard lock(m_mutex);
    m_held = true;
  }
  void Release()
  {
    std::lock_guard lock(m_mutex);
    m_held = false;
    m_released.notify_all();
  }
  // How many operations wait for Release now.
  int Waiting() const { return m_waiting.load(); }

  quarn::panes::SchedulerResult Start() override
  {
    Wait();
    if (failWith)
      return *failWith;
    return available ? quarn::panes::SchedulerResult::Ok : quarn::panes::SchedulerResult::Failed;
  }
  quarn::panes::SchedulerResult Read(const QString& name, bool* exists, int* hour, int* minute) override
  {
    Wait();
    if (failWith)
      return *failWith;
    if (!available)
      return quarn::panes::SchedulerResult::Failed;
    const auto it = jobs.find(name);
    *exists = it != jobs.end();
    if (*exists) {
      *hour = it->second.hour;
      *minute = it->second.minute;
    }
    return quarn::panes::SchedulerResult::Ok;
  }
  quarn::panes::SchedulerResult Write(const quarn::panes::ScheduledJob& job) override
  {
    Wait();
    ++writes;
    if (failWith)
      return *failWith;
    if (!available)
      return quarn::panes::SchedulerResult::Failed;
    if (writeResult == quarn::panes::SchedulerResult::Ok)
      jobs[job.name] = job;
    return writeResult;
  }
  quarn::panes::SchedulerResult Remove(const QString& name) override
  {
    Wait();
    ++removes;
    if (failWith)
      return *failWith;
    if (!available || removeFails)
      return quarn::panes::SchedulerResult::Failed;
    jobs.erase(name);
    return quarn::panes::SchedulerResult::Ok;
  }

private:
  void Wait()
  {
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    m_released.wait_for(lock, std::chrono::milliseconds(kHoldBoundMs), [this] { return !m_held; });
    --m_waiting;
  }

  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_held = false;
  std::atomic<int> m_waiting{0};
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

  // The dialog keeps the scheduler while its workers run.
  std::shared_ptr<FakeScheduler> schedulerShared = std::make_shared<FakeScheduler>();
  FakeScheduler& scheduler = *schedulerShared;
};

}  // namespace quarn::test
