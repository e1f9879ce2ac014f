// The event database against a simulated reader on a pseudo-terminal, in virtual time: the
// log information, collecting, clearing, searching into the result sets, and its XML, CSV and
// HTML export.
#include "../link/BusTestSupport.h"
#include "ReaderNetworkTestSupport.h"

#include "Collection.h"
#include "Event.h"
#include "EventDatabase.h"
#include "ProximityReader.h"

#include "LanguageLibrary.h"

#include "platform/base/Text.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using quarn::sim::CSimReader;
using quarn::sim::SimEventLog;
using quarn::test::CEventSink;

constexpr DATE kEpoch = 36526.0;  // 2000-01-01 00:00
constexpr DWORD kDay = 86400;

[[maybe_unused]] std::string ReadFile(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Text(BSTR text)
{
  return text ? quarn::platform::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text))) : std::string();
}

std::string LastErrorText()
{
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info)
    return {};
  CComBSTR text;
  info->GetDescription(&text);
  return Text(text);
}

template <class T>
DWORD RegisterClass()
{
  CComPtr<IClassFactory> factory;
  EXPECT_EQ(S_OK, T::_ClassFactoryCreatorClass::CreateInstance(reinterpret_cast<void*>(&T::_CreatorClass::CreateInstance),
                                                               IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  DWORD cookie = 0;
  EXPECT_EQ(S_OK, CoRegisterClassObject(T::GetObjectCLSID(), factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));
  return cookie;
}

void RegisterProgId(REFCLSID clsid, const char16_t* progId)
{
  OLECHAR text[64];
  StringFromGUID2(clsid, text, 64);
  const std::u16string path = u"CLSID\\" + std::u16string(text) + u"\\ProgID";
  CRegistry key;
  ASSERT_EQ(key.Open(HKEY_CLASSES_ROOT, path.c_str(), CRegistry::OpenCreate), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString(u"", progId), ERROR_SUCCESS);
}

// IDs of the events of a collection, in its order.
std::vector<LONG> EventIds(ICollection* events)
{
  std::vector<LONG> ids;
  if (!events)
    return ids;
  CComVariant item;
  for (HRESULT hr = events->get_FirstItem(&item); hr == S_OK; hr = events->get_NextItem(&item)) {
    CComPtr<IEvent> event;
    if (item.vt == VT_DISPATCH && item.pdispVal &&
        SUCCEEDED(item.pdispVal->QueryInterface(IID_IEvent, reinterpret_cast<void**>(&event)))) {
      LONG id = -1;
      event->get_ID(&id);
      ids.push_back(id);
    }
  }
  return ids;
}

class EventDatabaseTest : public BusTest {
protected:
  void SetUp() override
  {
    BusTest::SetUp();
    RegisterProgId(CLSID_Event, u"QuarnAPI.Event.1");
    RegisterProgId(CLSID_EventDatabase, u"QuarnAPI.EventDatabase.1");
    m_cookies.push_back(RegisterClass<CCollection>());
    m_reader = MakeReader();
    m_database = MakeDatabase(m_reader);
    CComObject<CEventSink>::CreateInstance(&m_sink);
    m_sinkRef = static_cast<IDispatch*>(m_sink);
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(m_database->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(DIID__IProcessEvents, &m_point), S_OK);
    ASSERT_EQ(m_point->Advise(m_sinkRef, &m_cookie), S_OK);
  }
  void TearDown() override
  {
    if (m_point)
      m_point->Unadvise(m_cookie);
    m_point.Release();
    m_sinkRef.Release();
    m_database.Release();
    m_reader.Release();
    for (DWORD cookie : m_cookies)
      CoRevokeClassObject(cookie);
    FreeLanguageLibrary();
    SetErrorInfo(0, nullptr);
    BusTest::TearDown();
  }

  CComPtr<IProximityReader> MakeReader()
  {
    CComObject<CProximityReader>* object = nullptr;
    EXPECT_EQ(CComObject<CProximityReader>::CreateInstance(&object), S_OK);
    CComPtr<IProximityReader> reader(object);
    EXPECT_EQ(reader->_SetNetworkAddress(5), S_OK);
    CComPtr<_IInitialize> init;
    reader->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init));
    EXPECT_EQ(init->_Initialize(Network(), reader, 1), S_OK);
    return reader;
  }
  CComPtr<IEventDatabase> MakeDatabase(IProximityReader* reader)
  {
    CComObject<CEventDatabase>* object = nullptr;
    EXPECT_EQ(CComObject<CEventDatabase>::CreateInstance(&object), S_OK);
    CComPtr<IEventDatabase> database(object);
    CComPtr<_IInitialize> init;
    database->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init));
    EXPECT_EQ(init->_Initialize(Network(), reader, 0), S_OK);
    return database;
  }
  IReaderNetwork* Network() { return reinterpret_cast<IReaderNetwork*>(static_cast<_ICommunication*>(m_network)); }

  void SetReader(const std::function<void(CSimReader&)>& change) { ASSERT_TRUE(m_bus.Update(5, change)); }
  // A log of `count` events, ID i % 64 at 2024-01-01 + i minutes.
  void FillLog(int count)
  {
    SetReader([&](CSimReader& r) {
      for (int i = 0; i < count; ++i)
        r.events.Add(SimEventLog::Plain(Time2024() + static_cast<DWORD>(i) * 60, static_cast<BYTE>(i % 64)));
    });
  }
  static DWORD Time2024() { return 8766 * kDay; }  // 2024-01-01 00:00

  // The command frames sent since the last ClearFrames.
  std::vector<quarn::sim::SimRequest> Commands()
  {
    ClearFramesSettle();
    std::vector<quarn::sim::SimRequest> commands;
    for (const auto& frame : m_frames)
      if (!frame.broken && frame.request.frameType == QR9_FRAME_COMMAND)
        commands.push_back(frame.request);
    return commands;
  }
  std::vector<BYTE> CommandCodes()
  {
    std::vector<BYTE> codes;
    for (const auto& c : Commands())
      codes.push_back(c.code);
    return codes;
  }
  void ClearFramesSettle()
  {
    std::size_t count = m_bus.Frames().size();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::size_t now = m_bus.Frames().size();
      if (now == count)
        break;
      count = now;
    }
    m_frames = m_bus.Frames();
    m_bus.ClearFrames();
  }

  // The result of the last OnProcessFinished of a process type.
  LONG Finished(LONG type)
  {
    LONG result = -1;
    for (const auto& e : m_sink->Events())
      if (e.id == DISPID_OnProcessFinished && e.Type() == type)
        result = e.args[2].lVal;
    return result;
  }

  CComPtr<ICollection> Events()
  {
    CComPtr<ICollection> events;
    EXPECT_EQ(m_database->get_Events(&events), S_OK);
    return events;
  }

  std::filesystem::path Dir() const { return m_dir; }
  CComBSTR Path(const char* name) const { return CComBSTR(quarn::platform::Utf8ToUtf16((Dir() / name).string())); }

  std::vector<DWORD> m_cookies;
  CComPtr<IProximityReader> m_reader;
  CComPtr<IEventDatabase> m_database;
  CComObject<CEventSink>* m_sink = nullptr;
  CComPtr<IDispatch> m_sinkRef;
  CComPtr<IConnectionPoint> m_point;
  DWORD m_cookie = 0;
  std::vector<quarn::sim::SimFrameRecord> m_frames;
};

// ---- log information ---------------------------------------------------------------------------

TEST_F(EventDatabaseTest, CountIsReadEachTimeAndSizeOnce)
{
  FillLog(3);
  SetReader([](CSimReader& r) { r.events.capacity = 1200; });
  ClearFramesSettle();
  LONG value = 0;
  EXPECT_EQ(m_database->get_Size(&value), S_OK);
  EXPECT_EQ(value, 1200);
  EXPECT_EQ(m_database->get_Size(&value), S_OK);
  EXPECT_EQ(CommandCodes(), std::vector<BYTE>{qcGetEventLogInfo}) << "the size is asked once";

  EXPECT_EQ(m_database->get_Count(&value), S_OK);
  EXPECT_EQ(value, 3);
  FillLog(2);
  EXPECT_EQ(m_database->get_Count(&value), S_OK);
  EXPECT_EQ(value, 5);
  VARIANT_BOOL empty = VARIANT_TRUE;
  EXPECT_EQ(m_database->get_IsEmpty(&empty), S_OK);
  EXPECT_EQ(empty, VARIANT_FALSE);
  EXPECT_EQ(CommandCodes().size(), 3u);

  m_bus.RemoveReader(5);
  EXPECT_EQ(m_database->get_Count(&value), E_TIMEOUT);
  EXPECT_NE(LastErrorText().find("Error while retrieving the total number of records of events"), std::string::npos);
}

// ---- collecting --------------------------------------------------------------------------------

TEST_F(EventDatabaseTest, CollectReadsTheLogInOrderWithRfidOffMeanwhile)
{
  FillLog(3);
  ClearFramesSettle();
  LONG count = 0;
  ASSERT_EQ(m_database->CollectEvents(VARIANT_FALSE, -1, VARIANT_TRUE, &count), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(EventIds(Events()), (std::vector<LONG>{0, 1, 2}));
  ECollectingStatus status = csBusy;
  EXPECT_EQ(m_database->get_IsCollectingEvents(&status), S_OK);
  EXPECT_EQ(status, csCollected);

  const auto commands = Commands();
  std::vector<BYTE> codes;
  for (const auto& c : commands)
    codes.push_back(c.code);
  EXPECT_EQ(codes, (std::vector<BYTE>{qcGetEventLogInfo, qcSetRFIDInterfaceMode, qcReadNextEvent, qcReadNextEvent,
                                      qcReadNextEvent, qcReadNextEvent, qcSetRFIDInterfaceMode}));
  ASSERT_EQ(commands.size(), 7u);
  EXPECT_EQ(commands[2].payload, (std::vector<BYTE>{1, 1})) << "the first request starts at the oldest record";
  EXPECT_EQ(commands[3].payload, (std::vector<BYTE>{0, 1}));
  EXPECT_FALSE(commands[2].replyWanted) << "record commands go out without the reply bit and are polled";
  WORD rfid = 0;
  m_bus.Update(5, [&](CSimReader& r) { rfid = r.rfidMode; });
  EXPECT_EQ(rfid, 256) << "RFID is back on";

  EXPECT_EQ(Finished(ptCollectingEvents), S_OK);
  EXPECT_EQ(m_sink->Count(ptCollectingEvents, sptItemFound), 3);
  EXPECT_EQ(m_sink->Count(ptEventdatabaseChange, sptItemAdded), 3);
  EXPECT_GE(m_sink->Count(ptCollectingEvents, sptProgress), 1);
}

TEST_F(EventDatabaseTest, NumberCountsTheEventsHeldAndEveryRunReadsOnOn)
{
  FillLog(25);
  struct Step {
    LONG number;
    LONG held;
    LONG announced;  // events held before that are announced again
  } steps[] = {{10, 10, 0}, {10, 11, 10}, {20, 20, 11}, {-5, 25, 20}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.number);
    m_sink->Clear();
    LONG count = 0;
    ASSERT_EQ(m_database->CollectEvents(VARIANT_FALSE, s.number, VARIANT_FALSE, &count), S_OK);
    EXPECT_EQ(count, s.held);
    EXPECT_EQ(Finished(ptCollectingEvents), S_OK);
    EXPECT_EQ(m_sink->Count(ptCollectingEvents, sptItemFound), s.held);
    EXPECT_EQ(m_sink->Count(ptEventdatabaseChange, sptItemAdded), s.held - s.announced);
  }
  std::vector<LONG> ids;
  for (LONG i = 0; i < 25; ++i)
    ids.push_back(i);
  EXPECT_EQ(EventIds(Events()), ids);
}

TEST_F(EventDatabaseTest, EmptyLogAndSilentReaderFinishAsTheyEnd)
{
  LONG count = -1;
  EXPECT_EQ(m_database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &count), S_FALSE);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Finished(ptCollectingEvents), S_OK);

  m_sink->Clear();
  m_bus.RemoveReader(5);
  EXPECT_EQ(m_database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &count), S_FALSE);
  EXPECT_EQ(Finished(ptCollectingEvents), E_TIMEOUT) << "the failure reaches the client in the finished event";
}

TEST_F(EventDatabaseTest, EventsNeedACollectionFirst)
{
  CComPtr<ICollection> events;
  EXPECT_EQ(m_database->get_Events(&events), E_UNEXPECTED);
  EXPECT_NE(LastErrorText().find("first call the CollectEvents method"), std::string::npos);
  CComPtr<IDispatch> element;
  EXPECT_EQ(m_database->get_XMLDomElement(&element), E_UNEXPECTED);
  ECollectingStatus status = csBusy;
  EXPECT_EQ(m_database->get_IsCollectingEvents(&status), S_OK);
  EXPECT_EQ(status, csNotCollected);
}

}  // namespace
