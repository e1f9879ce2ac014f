// Counting the API application's readers by mode, logon and databases, against a bus with
// one reader in its application and one in its boot loader.
#include "GuiReaderFixture.h"

#include "ShellHelpers.h"

#include "api/objects/Application.h"
#include "api/objects/EventDatabase.h"

namespace {

class CountReadersTest : public quarn::test::GuiReaderTest {};

TEST_F(CountReadersTest, FiltersCombine)
{
  AddBus(5, {5, 6});
  Sim(5, [](quarn::sim::CSimReader& r) { r.installerPin = 1111; });
  Sim(6, [](quarn::sim::CSimReader& r) { r.softwareMode = quarn::sim::kSoftwareModeBootloader; });
  ASSERT_TRUE(ConnectNetwork(5));
  IApplication* app = m_app;
  VARIANT_BOOL ok = VARIANT_FALSE;

  EXPECT_EQ(CountReaders(nullptr, 0), -1);
  EXPECT_EQ(CountReaders(app, 0), 2);
  EXPECT_EQ(CountReaders(app, CR_APPLICATION), 1);
  EXPECT_EQ(CountReaders(app, CR_BOOTLOADER), 1);
  EXPECT_EQ(CountReaders(app, CR_APPLICATION | CR_LOGGEDON), 0);
  EXPECT_EQ(CountReaders(app, CR_APPLICATION | CR_USERDATABASE | CR_PARAMETERDATABASE), 1);

  CComPtr<IProximityReader> reader = Reader(5, 5);
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->Logon(llInstaller, 1111, VARIANT_TRUE, &ok), S_OK);
  EXPECT_EQ(CountReaders(app, CR_APPLICATION | CR_LOGGEDON), 1);
  EXPECT_EQ(CountReaders(app, CR_BOOTLOADER | CR_LOGGEDON), 0);
}

}  // namespace
