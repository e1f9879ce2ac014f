// The network record's defaults and round trip, and the card-holder record as lists show it.
#include "LanguageModule.h"
#include "NetworkInfo.h"
#include "ReaderInfo.h"
#include "ResourceText.h"
#include "TempStore.h"
#include "UserInfo.h"

#include "User.h"

#include "platform/base/Text.h"

#include <utility>

namespace {

// Texts are looked up by number: card types count from 3000 and levels from 5000, so type 1 reads
// 3001 and level 5 reads 5005. The two "Reserved" entries exist so that a fallback to 3000 or 5000
// is seen as the record's choice, not as a missing text.
class RecordTextsTest : public quarn::test::TempStoreTest {
protected:
  void SetUp() override
  {
    TempStoreTest::SetUp();
    MakeModule(m_root / "app/Quarn_0409",
               "3000\tStandard card\n3001\tHID 26 bit\n3006\tReserved type\n5000\tNormal user\n5003\tReserved level\n"
               "5005\tUnlock master\n7007\tNetwork\n7011\tUnknown\n");
    // The module's folder name is appended straight to this path, hence the closing slash. A
    // failure here is fatal, so the test body does not run without texts.
    ASSERT_TRUE(
        quarn::shell::LoadLanguageModule(quarn::platform::Utf8ToUtf16((m_root / "app").string() + "/"), 0x0409));
  }
  void TearDown() override
  {
    // SetResourceInstance hands back the module it replaces. Unsetting it first means the current
    // module is never one already freed; after a failed load there is nothing to free.
    if (HMODULE module = SetResourceInstance(nullptr))
      FreeResourceModule(module);
    TempStoreTest::TearDown();
  }
};

TEST_F(RecordTextsTest, NetworkRecordDefaultsAndRoundTrip)
{
  CNetworkInfo network;
  EXPECT_EQ(network.name, u"Unknown");
  EXPECT_FALSE(network.scan);  // a record not yet loaded scans nothing
  EXPECT_EQ(network.scanEnd, 32);
  // False means no record was found, yet the call writes one: the key opens below before any Save.
  // The default name joins text 7007 and the number.
  EXPECT_FALSE(network.Load(7));  // no record yet: made, with every default
  EXPECT_EQ(network.name, u"Network 7");
  EXPECT_EQ(network.framing, u"8N2");
  EXPECT_TRUE(network.scan);
  EXPECT_EQ(network.scanStart, 0);
  EXPECT_EQ(network.scanEnd, 32);
  EXPECT_EQ(network.baudRate, 9600);
  CRegistry key;
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Networks\\7"), ERROR_SUCCESS);

  network.name = u"Warehouse";
  network.scan = false;
  network.scanStart = 3;
  network.scanEnd = -1;
  network.baudRate = 19200;
  ASSERT_TRUE(network.Save());
  // Starts at 0 so that a failed query cannot pass for the stored -1.
  DWORD end = 0;
  key.QueryDWORD(u"EndAddress", end);
  EXPECT_EQ(end, 0xFFFFFFFFu);  // sign-extended
  // A fresh object, so the values can only come from the store.
  CNetworkInfo loaded;
  EXPECT_TRUE(loaded.Load(7));
  EXPECT_EQ(loaded.name, u"Warehouse");
  EXPECT_FALSE(loaded.scan);
  EXPECT_EQ(loaded.scanStart, 3);
  EXPECT_EQ(loaded.scanEnd, -1);
  EXPECT_EQ(loaded.baudRate, 19200);
}

TEST_F(RecordTextsTest, UserRecordPadsFieldsAndNamesTypesAndLevels)
{
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  {
    // CreateInstance returns an object with no reference yet; the CComPtr below takes the first.
    // The inner block releases every holder of the user before CoUninitialize.
    CComObject<CUser>* object = nullptr;
    ASSERT_EQ(CComObject<CUser>::CreateInstance(&object), S_OK);
    CComPtr<IUser> user(object);
    // The card number comes before the facility code here, the reverse of CUserInfo's constructor.
    // They are padded to five and three digits: 42 gives 00042, 7 gives 007.
    user->_Init(static_cast<ECardType>(1), CComBSTR(u"42"), CComBSTR(u"7"), static_cast<EUserLevel>(5), CComBSTR(u""),
                -1);
    CUserInfo info;
    info.SetUser(user);
    EXPECT_EQ(info.facilityCode, u"007");
    EXPECT_EQ(info.cardNumber, u"00042");
    EXPECT_EQ(info.name, u"Unknown");  // no name of its own
    EXPECT_EQ(info.GetCardTypeText(), u"HID 26 bit");
    EXPECT_EQ(info.GetLevelText(), u"Unlock master");
    EXPECT_FALSE(info.HasValidPeriod());

    info.next = std::make_unique<CUserInfo>();
    info.next->name = u"Second";
    CUserInfo copy;
    // The copy gets its own following record, equal in name but at another address, while both
    // records point to the same user object.
    copy.CopyFrom(info);
    ASSERT_NE(copy.GetNext(), nullptr);
    EXPECT_EQ(copy.GetNext()->name, u"Second");
    EXPECT_NE(copy.GetNext(), info.GetNext());
    EXPECT_EQ(copy.user, info.user);

    // Type 6 and level 3 both have a text in the module, and still the first text of each range is
    // shown.
    info.cardType = static_cast<ECardType>(6);
    info.level = static_cast<EUserLevel>(3);
    EXPECT_EQ(info.GetCardTypeText(), u"Standard card");
    EXPECT_EQ(info.GetLevelText(), u"Normal user");
    info.SetUser(nullptr);
    EXPECT_EQ(info.user, nullptr);
    EXPECT_EQ(info.userGroup, -1);
  }
  CoUninitialize();
}

TEST_F(RecordTextsTest, UserRecordFromFieldsPadsTheCardAndCarriesAReaderListUntilCleared)
{
  CUserInfo info(static_cast<ECardType>(1), static_cast<EUserLevel>(5), u"Ann", u"7", u"42", 3);
  EXPECT_EQ(info.facilityCode, u"007");
  EXPECT_EQ(info.cardNumber, u"00042");
  EXPECT_EQ(info.name, u"Ann");
  EXPECT_EQ(info.userGroup, 3);
  EXPECT_EQ(info.GetLevelText(), u"Unlock master");
  EXPECT_EQ(info.user, nullptr);
  // A card type above 15 has no card fields.
  CUserInfo unknown(static_cast<ECardType>(16), static_cast<EUserLevel>(0), u"Bo", u"1", u"2", -1);
  EXPECT_TRUE(unknown.facilityCode.empty());
  EXPECT_TRUE(unknown.cardNumber.empty());

  // The reader list stays with its record: a copy starts without one, Clear drops it and
  // keeps the valid period. A page holds the list by reference, so the reference outlives
  // Clear and still writes into the record.
  EXPECT_EQ(std::as_const(info).Readers(), nullptr);
  // On a non-const record Readers() gives the writable reference; as_const selects the overload
  // that only reads.
  std::shared_ptr<CReaderInfo>& held = info.Readers();
  held = std::make_shared<CReaderInfo>(nullptr, 4);
  info.validFrom = 40000;
  CUserInfo copy;
  copy.CopyFrom(info);
  EXPECT_EQ(std::as_const(copy).Readers(), nullptr);
  info.Clear();
  EXPECT_EQ(std::as_const(info).Readers(), nullptr);
  EXPECT_EQ(info.validFrom, 40000);
  EXPECT_TRUE(info.cardNumber.empty());
  // This holds only if Clear empties the pointer in place. Were the member itself replaced, the
  // reference would no longer reach the record.
  held = std::make_shared<CReaderInfo>(nullptr, 5);
  EXPECT_EQ(std::as_const(info).Readers(), held);
}

}  // namespace
