// What the reader object writes through its parameters: its name and its bus address, against
// simulated readers behind a reader network.
#include "ParameterTestSupport.h"

using namespace quarn::test;

namespace {

TEST_F(ParameterTest, ReaderNameIsWrittenAndReadBack)
{
  ClearFrames();
  ASSERT_EQ(m_reader->put_Name(CComBSTR(u"Back office")), S_OK);
  auto sent = Commands(1);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().code, qcSetNVP);
  EXPECT_EQ(sent.back().payload[0], nvpDeviceName);
  EXPECT_EQ(sent.back().payload.size(), 1u + 30u);  // the whole field, padded with zeros
  std::string stored;
  SetReader([&](quarn::sim::CSimReader& r) { stored = r.name; });
  EXPECT_EQ(stored, "Back office");

  // The reader object keeps the name; a fresh read of the reader says the same.
  ClearFrames();
  CComBSTR name;
  ASSERT_EQ(m_reader->get_Name(&name), S_OK);
  EXPECT_EQ(name.view(), u"Back office");
  EXPECT_TRUE(Commands().empty());
  CComVariant value;
  ASSERT_EQ(Find(nvpDeviceName)->get_Value(&value), S_OK);
  EXPECT_EQ(std::u16string(value.bstrVal), u"Back office");

  // A name longer than the reader keeps: the reader object keeps what the reader keeps.
  ASSERT_EQ(m_reader->put_Name(CComBSTR(u"Entrance of the north wing, ground floor")), S_OK);
  name.Empty();
  ASSERT_EQ(m_reader->get_Name(&name), S_OK);
  EXPECT_EQ(name.view(), u"Entrance of the north wing, gr");
  SetReader([&](quarn::sim::CSimReader& r) { stored = r.name; });
  EXPECT_EQ(stored, "Entrance of the north wing, gr");

  // A refused write leaves the kept name as it was: at user level the name is not the
  // session's to change.
  SetReader([](quarn::sim::CSimReader& r) { r.logon = quarn::sim::SimLogon::User; });
  EXPECT_EQ(m_reader->put_Name(CComBSTR(u"Elsewhere")), E_NOTAUTHORIZED);
  name.Empty();
  ASSERT_EQ(m_reader->get_Name(&name), S_OK);
  EXPECT_EQ(name.view(), u"Entrance of the north wing, gr");

  // A reader without the parameters: nothing to write them with.
  SetReader([](quarn::sim::CSimReader& r) { r.parameters.table.clear(); });
  EXPECT_EQ(m_reader->put_Name(CComBSTR(u"Nowhere")), E_FAIL);
  EXPECT_EQ(m_reader->ChangeNetworkAddress(8, VARIANT_TRUE, VARIANT_FALSE), E_FAIL);
}

TEST_F(ParameterTest, ChangeNetworkAddressMovesTheReader)
{
  ASSERT_EQ(m_reader->ChangeNetworkAddress(7, VARIANT_TRUE, VARIANT_FALSE), S_OK);
  SHORT address = -1;
  EXPECT_EQ(m_reader->get_NetworkAddress(&address), S_OK);
  EXPECT_EQ(address, 7);
  // The reader answers at its new address, under which the network keeps it.
  CComPtr<IProximityReader> found;
  ASSERT_EQ(m_network->FindReader(7, &found), S_OK);
  EXPECT_EQ(found.p, m_reader.p);
  LONG count = 0;
  EXPECT_EQ(m_network->get_ReaderCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  found.Release();
  EXPECT_NE(m_network->FindReader(5, &found), S_OK);
  bool moved = false;
  m_bus.Update(7, [&](quarn::sim::CSimReader& r) { moved = r.address == 7; });
  EXPECT_TRUE(moved);
  EXPECT_FALSE(m_bus.Update(5, [](quarn::sim::CSimReader&) {}));
  ClearFrames();
  LONG serial = 0;
  EXPECT_EQ(m_reader->GetSerialNumber(VARIANT_TRUE, &serial), S_OK);
  ASSERT_FALSE(Commands(1).empty());
  EXPECT_EQ(m_bus.Frames().front().request.address, 7);
}

TEST_F(ParameterTest, ChangeNetworkAddressOnAWorker)
{
  Advise(m_reader);
  ASSERT_EQ(m_reader->ChangeNetworkAddress(12, VARIANT_TRUE, VARIANT_TRUE), S_OK);
  EXPECT_EQ(m_sink->WaitFinished(ptChangingNetworkAddress), S_OK);
  EXPECT_EQ(m_sink->Count(DISPID_OnProcessFinished, ptChangingNetworkAddress, S_OK), 1);
  SHORT address = -1;
  m_reader->get_NetworkAddress(&address);
  EXPECT_EQ(address, 12);
  CComPtr<IProximityReader> found;
  EXPECT_EQ(m_network->FindReader(12, &found), S_OK);
  EXPECT_EQ(found.p, m_reader.p);
}

TEST_F(ParameterTest, ChangeNetworkAddressWithoutResetWaitsForTheNextReset)
{
  ASSERT_EQ(m_reader->ChangeNetworkAddress(9, VARIANT_FALSE, VARIANT_FALSE), S_OK);
  // The reader keeps answering at its old address until it restarts.
  SHORT address = -1;
  m_reader->get_NetworkAddress(&address);
  EXPECT_EQ(address, 5);
  EXPECT_TRUE(m_bus.Update(5, [](quarn::sim::CSimReader& r) { EXPECT_EQ(r.parameters.storedAddress, 9); }));
  VARIANT_BOOL reset = VARIANT_FALSE;
  ASSERT_EQ(m_reader->Reset(VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, &reset), S_OK);
  m_reader->get_NetworkAddress(&address);
  EXPECT_EQ(address, 9);
  EXPECT_TRUE(m_bus.Update(9, [](quarn::sim::CSimReader&) {}));
}

TEST_F(ParameterTest, ChangeNetworkAddressRefusals)
{
  m_bus.AddReader(6);
  CComPtr<IProximityReader> other;
  ASSERT_EQ(m_network->FindReader(6, &other), S_OK);
  struct Case {
    SHORT address;
    HRESULT result;
  } cases[] = {{5, S_FALSE}, {6, E_INVALIDARG}, {256, E_INVALIDARG}, {-1, E_INVALIDARG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    ClearFrames();
    EXPECT_EQ(m_reader->ChangeNetworkAddress(c.address, VARIANT_TRUE, VARIANT_FALSE), c.result);
    for (const auto& command : Commands())
      EXPECT_NE(command.code, qcSetNVP);
  }
  SHORT address = -1;
  m_reader->get_NetworkAddress(&address);
  EXPECT_EQ(address, 5);
  EXPECT_TRUE(m_bus.Update(5, [](quarn::sim::CSimReader& r) { EXPECT_EQ(r.parameters.storedAddress, -1); }));
}

}  // namespace
