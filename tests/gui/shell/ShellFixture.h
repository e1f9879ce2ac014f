// A fresh registry store, a language module of the given texts, and a context made current
// with scripted services, for the shell's tests.
#pragma once

#include "AppContext.h"
#include "ComEventLoop.h"
#include "FakeServices.h"
#include "LogonAccount.h"
#include "ResourceText.h"
#include "TempStore.h"

#include "platform/base/Text.h"

#include <QCoreApplication>

#include <memory>
#include <string>

namespace quarn::test {

class ShellFixture : public TempStoreTest {
protected:
  void SetUp() override
  {
    TempStoreTest::SetUp();
    ASSERT_TRUE(quarn::shell::EnterComEventLoop(QCoreApplication::instance()));
    context = std::make_unique<quarn::shell::AppContext>();
    context->oem = std::make_unique<COEMInfo>();
    context->options = std::make_unique<COptionsInfo>();
    context->messageBox = &messages;
    context->MakeCurrent();
  }
  void TearDown() override
  {
    context.reset();
    if (HMODULE module = SetResourceInstance(nullptr))
      FreeResourceModule(module);
    quarn::shell::LeaveComEventLoop();
    TempStoreTest::TearDown();
  }
  // Makes a language module of these lines ("<id>\t<text>") the resource instance.
  void UseTexts(const std::string& lines)
  {
    MakeModule(m_root / "lang", lines);
    HMODULE module = LoadResourceModuleW(quarn::platform::Utf8ToUtf16((m_root / "lang").string()).c_str());
    ASSERT_NE(module, nullptr);
    if (HMODULE old = SetResourceInstance(module))
      FreeResourceModule(old);
  }
  // Stores an account.
  static void StoreAccount(const char16_t* name, const char16_t* password, DWORD rights, bool mustChange = false)
  {
    CLogonAccount account;
    ASSERT_TRUE(account.SetName(name));
    account.SetRights(rights);
    ASSERT_TRUE(account.SetPassword(password, mustChange));
    ASSERT_TRUE(account.Save());
  }

  std::unique_ptr<quarn::shell::AppContext> context;
  FakeMessageBox messages;
};

}  // namespace quarn::test
