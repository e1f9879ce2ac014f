// Counting the API application's readers by mode, logon and databases, against a bus with
// one reader in its application and one in its boot loader.
#include "SimReaderFixture.h"

#include "ShellHelpers.h"

#include "Application.h"
#include "EventDatabase.h"

namespace {

class CountReadersTest : public quarn::test::SimReaderTest {
protected:
  void SetUp() override
  {
    SimReaderTest::SetUp();
    // Every other port leads nowhere, so the application's scan touches no real device.
    CRegistry ports;
    ASSERT_EQ(ports.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Ports", CRegistry::OpenCreate), ERROR_SUCCESS);
    for (int n = 1; n <= 32; ++n)
      if (n != 5)
        ports.SetString((u"COM" + quarn::platform::Utf8ToUtf16(std::to_string(n))).c_str(),
                        quarn::platform::Utf8ToUtf16(m_dir + "/no-port").c_str());
    for (DWORD cookie : {quarn::test::RegisterClassObject<CApplication>(),
                         quarn::test::RegisterClassObject<CReaderNetwork>(),
                         quarn::test::RegisterClassObject<CEventDatabase>()})
      m_cookies.push_back(cookie);
    m_bus.AddReader(6);
    ASSERT_TRUE(m_bus.Update(6, [](quarn::sim::CSimReader& r) { r.softwareMode = quarn::sim::kSoftwareModeBootloader; }));
  }
};

TEST_F(CountReadersTest, FiltersCombine)
{
  ASSERT_EQ(m_network->Disconnect(nullptr), S_OK);  // the application opens the line itself
  CComPtr<IApplication> app;
  ASSERT_EQ(CoCreateInstance(CLSID_Application, nullptr, CLSCTX_ALL, IID_IApplication, reinterpret_cast<void**>(&app)),
            S_OK);
  CComPtr<IReaderNetwork> network;
  ASSERT_EQ(app->FindReaderNetwork(5, &network), S_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(network->Connect(br9600, CComBSTR(u"8N2"), &ok), S_OK);

  EXPECT_EQ(CountReaders(nullptr, 0), -1);
  EXPECT_EQ(CountReaders(app, 0), 2);
  EXPECT_EQ(CountReaders(app, CR_APPLICATION), 1);
  EXPECT_EQ(CountReaders(app, CR_BOOTLOADER), 1);
  EXPECT_EQ(CountReaders(app, CR_APPLICATION | CR_LOGGEDON), 0);
  EXPECT_EQ(CountReaders(app, CR_APPLICATION | CR_USERDATABASE | CR_PARAMETERDATABASE), 1);

  CComPtr<IProximityReader> reader;
  ASSERT_EQ(app->FindReader(5, 5, &reader), S_OK);
  ASSERT_EQ(reader->Logon(llInstaller, 1111, VARIANT_TRUE, &ok), S_OK);
  EXPECT_EQ(CountReaders(app, CR_APPLICATION | CR_LOGGEDON), 1);
  EXPECT_EQ(CountReaders(app, CR_BOOTLOADER | CR_LOGGEDON), 0);
}

}  // namespace
