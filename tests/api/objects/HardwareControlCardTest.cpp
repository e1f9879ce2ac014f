// The hardware control of a reader with card holders: a presented card and the last user
// read, refused users, and transmitting a user's card ID.
#include "ControlTestSupport.h"

#include "CardIDCodec.h"
#include "Collection.h"
#include "HardwareControl.h"
#include "Parameter.h"
#include "ParameterDatabase.h"
#include "User.h"
#include "UserDatabase.h"

#include "platform/com/Com.h"

#include <string>
#include <vector>

namespace {

using quarn::sim::CSimReader;

// ---- cards -------------------------------------------------------------------------------------

class HardwareControlCardTest : public quarn::test::ControlTest {
protected:
  void SetUp() override
  {
    ControlTest::SetUp();
    Register<CHardwareControl>();
    m_reader = MakeReader(5);
    ASSERT_EQ(m_reader->get_HardwareControl(&m_control), S_OK);
    Register<CUser>();
    Register<CUserDatabase>();
    Register<CParameterDatabase>();
    Register<CParameter>();
    Register<CCollection>();
  }

  CComPtr<IUser> MakeUser(ECardType type, const char16_t* facility, const char16_t* number)
  {
    CComPtr<IUser> user;
    EXPECT_EQ(user.CoCreateInstance(CLSID_User, nullptr, CLSCTX_ALL), S_OK);
    if (user) {
      EXPECT_EQ(user->_Init(type, CComBSTR(number), CComBSTR(facility), ulNormalUser, CComBSTR(u"Card"), -1), S_OK);
    }
    return user;
  }

  static std::vector<BYTE> CardBytes(ULONGLONG id)
  {
    std::vector<BYTE> bytes;
    for (int i = 0; i < 5; ++i)
      bytes.push_back(static_cast<BYTE>(id >> (8 * i)));
    return bytes;
  }
  static std::u16string Text(const CComBSTR& text) { return text ? std::u16string(text.m_str) : std::u16string(); }
  void TearDown() override
  {
    EXPECT_TRUE(quarn::test::WaitForApiWorkers());
    m_control.Release();
    ControlTest::TearDown();
  }

  IProximityReader* m_reader = nullptr;
  CComPtr<IHardwareControl> m_control;
};

TEST_F(HardwareControlCardTest, PresentedCardGoesOutAndComesBackAsTheLastUser)
{
  // A card the reader does not hold: a new user object with that card.
  CComPtr<IUser> visitor = MakeUser(static_cast<ECardType>(1), u"12", u"345");
  ClearFrames();
  ASSERT_EQ(m_control->EmulatePresentingID(visitor), S_OK);
  auto sent = Commands(qcEmulatePresentingID);
  ASSERT_EQ(sent.size(), 1u);
  std::vector<BYTE> expected{0};
  const std::vector<BYTE> id = CardBytes((12ull << 16) + 345);
  expected.insert(expected.end(), id.begin(), id.end());
  expected.push_back(1);
  EXPECT_EQ(sent[0].payload, expected);

  CComPtr<IUser> last;
  ASSERT_EQ(m_control->get_LastUser(&last), S_OK);
  ASSERT_TRUE(last);
  EXPECT_NE(last.p, visitor.p);
  ECardType type = ctUnknown;
  CComBSTR facility, number, name;
  EUserLevel level = static_cast<EUserLevel>(7);
  last->get_CardType(&type);
  last->get_FacilityCode(&facility);
  last->get_CardNumber(&number);
  last->get_Name(&name);
  last->get_Level(&level);
  EXPECT_EQ(type, 1);
  LONGLONG composed = 0;
  ASSERT_EQ(ComposeCardID64(type, facility, number, &composed), S_OK);
  EXPECT_EQ(composed, (12ll << 16) + 345);
  EXPECT_EQ(Text(name), u"");
  EXPECT_EQ(level, ulNormalUser);

  // A card the reader holds: that user, as the user database finds it.
  SetReader([](CSimReader& r) {
    quarn::sim::SimUser held;
    held.cardID = 4711;
    held.cardType = 0;
    held.name = "Ada";
    held.level = 2;
    r.users.users.push_back(held);
  });
  ASSERT_EQ(m_control->EmulatePresentingID(MakeUser(static_cast<ECardType>(0), u"", u"4711")), S_OK);
  last.Release();
  ASSERT_EQ(m_control->get_LastUser(&last), S_OK);
  name.Empty();
  last->get_Name(&name);
  EXPECT_EQ(Text(name), u"Ada");
}

TEST_F(HardwareControlCardTest, AUserWithoutAUsableCardIsRefused)
{
  ClearFrames();
  EXPECT_EQ(m_control->EmulatePresentingID(nullptr), E_INVALIDARG);
  EXPECT_NE(ErrorDescription().find(u"Error, the supplied user object is invalid!"), std::u16string::npos);
  EXPECT_EQ(m_control->TransmitIDs(nullptr, 1, VARIANT_FALSE), E_INVALIDARG);
  // A new user has no card type; a number too large for its type would be another card.
  CComPtr<IUser> blank;
  ASSERT_EQ(blank.CoCreateInstance(CLSID_User, nullptr, CLSCTX_ALL), S_OK);
  EXPECT_EQ(m_control->EmulatePresentingID(blank), E_INVALIDARG);
  EXPECT_EQ(m_control->EmulatePresentingID(MakeUser(static_cast<ECardType>(1), u"1", u"70000")), E_INVALIDARG);
  EXPECT_EQ(FramesOnBus(0), 0u);
}

TEST_F(HardwareControlCardTest, TransmitWaitsForTheReaderOrLeavesItToTheClient)
{
  SetReader([](CSimReader& r) { r.control.transmitMsPerID = 400; });
  CComPtr<IUser> user = MakeUser(static_cast<ECardType>(0), u"", u"99");

  // Synchronous: the short pause, then polls until the reader is done.
  ClearFrames();
  const std::uint64_t before = PausedMs();
  EXPECT_EQ(m_control->TransmitIDs(user, 2, VARIANT_FALSE), S_OK);
  EXPECT_GE(PausedMs() - before, 800u);
  auto sent = Commands(qcTransmitIDs);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].replyWanted);
  std::vector<BYTE> expected{0};
  const std::vector<BYTE> id = CardBytes(99);
  expected.insert(expected.end(), id.begin(), id.end());
  expected.insert(expected.end(), {0, 2, 0});
  EXPECT_EQ(sent[0].payload, expected);

  // Asynchronous (only VARIANT_TRUE): the busy answer at once; the client asks.
  EXPECT_EQ(m_control->TransmitIDs(user, 3, VARIANT_TRUE), S_INPROGRESS);
  VARIANT_BOOL completed = VARIANT_TRUE;
  EXPECT_EQ(m_control->get_TransmitCompleted(&completed), S_INPROGRESS);
  EXPECT_EQ(completed, VARIANT_FALSE);
  m_clock.clock().Advance(1200ull * 1000000u);
  EXPECT_EQ(m_control->get_TransmitCompleted(&completed), S_OK);
  EXPECT_EQ(completed, VARIANT_TRUE);

  // Longer than the long time-out: the wait's time-out, unchanged.
  EXPECT_EQ(m_control->TransmitIDs(user, 100, 1), E_TIMEOUT);
}

}  // namespace
