// An event database collected from a simulated reader's log answered in memory (no serial
// line), with the English language module as the API's texts, for the benchmarks that work
// on a large collection of events.
#pragma once

#include "Collection.h"
#include "EventDatabase.h"

#include "LanguageLibrary.h"
#include "QR9Message.h"
#include "QuarnAPINotImpl.h"
#include "SimReader.h"
#include "TestReader.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quarn::bench {

inline double PeakRssMB()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A network whose one reader is a simulated reader answered in memory.
class CMemoryNetwork final : public _ICommunication, public IReaderNetworkNotImpl<> {
public:
  quarn::sim::CSimReader reader{5};

  HRESULT QueryInterface(REFIID riid, void** ppv) override
  {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID__ICommunication)) {
      *ppv = static_cast<_ICommunication*>(this);
      return S_OK;
    }
    if (IsEqualIID(riid, IID_IReaderNetwork)) {
      *ppv = static_cast<IReaderNetwork*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Transact(BYTE* request, LONG length, BYTE* reply, LONG* replyLength, SHORT, LONG, ULONG) override
  {
    quarn::sim::SimRequest decoded;
    std::size_t consumed = 0;
    if (quarn::sim::CSimFrameDecoder::Decode(request, static_cast<std::size_t>(length), &decoded, &consumed) !=
        quarn::sim::CSimFrameDecoder::EFrame)
      return E_FAIL;
    const std::vector<BYTE> answer = reader.Answer(decoded);
    if (answer.empty() || answer.size() > static_cast<std::size_t>(*replyLength))
      return E_TIMEOUT;
    std::copy(answer.begin(), answer.end(), reply);
    *replyLength = static_cast<LONG>(answer.size());
    const std::size_t at = quarn::sim::CSimReader::kAnswerResultIndex;
    const BYTE result = answer.size() > at ? answer[at] : 0;
    return result == 0 ? S_OK : result == 0xFF ? S_INPROGRESS : static_cast<HRESULT>(0x80040200u + result);
  }
  HRESULT ResetStatus(BYTE) override { return S_OK; }
  HRESULT Lock() override { return S_OK; }
  HRESULT Unlock() override { return S_OK; }
};

// The reader as the events see it: its serial number and name.
class CNamedReader final : public CTestReader {
public:
  HRESULT get_SerialNumber(LONG* serial) override
  {
    *serial = 100005;
    return S_OK;
  }
  HRESULT get_Name(BSTR* name) override
  {
    *name = SysAllocString(u"Main entrance");
    return S_OK;
  }
};

// count events, every fourth naming a card holder, collected into database.
struct EventLogInMemory {
  explicit EventLogInMemory(int count)
  {
    char pattern[] = "/tmp/quarn-event-bench-XXXXXX";
    dir = mkdtemp(pattern);
    quarn::platform::SetRegistryDirectory(dir.string());
    const std::filesystem::path source(QUARN_LANG_0409_SOURCE);
    const std::filesystem::path lang = dir / "lang" / "Quarn_0409";
    std::filesystem::create_directories(lang / "XSL");
    std::filesystem::copy_file(source / "strings.txt", lang / "strings.txt");
    for (const char* f : {"998.xsl", "999.xsl"})
      std::filesystem::copy_file(source / "resources" / "XSL" / f, lang / "XSL" / f);
    CRegistry key;
    key.Create(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn");
    key.SetString(u"LanguagePath", quarn::platform::Utf8ToUtf16((dir / "lang").string() + "/").c_str());
    key.SetDWORD(u"LanguageID", 0x0409);
    LoadLanguageLibrary();
    for (auto [clsid, progId] :
         {std::pair{&CLSID_Event, u"QuarnAPI.Event.1"}, std::pair{&CLSID_EventDatabase, u"QuarnAPI.EventDatabase.1"}}) {
      OLECHAR text[64];
      StringFromGUID2(*clsid, text, 64);
      CRegistry progIdKey;
      progIdKey.Open(HKEY_CLASSES_ROOT, (u"CLSID\\" + std::u16string(text) + u"\\ProgID").c_str(),
                     CRegistry::OpenCreate);
      progIdKey.SetString(u"", progId);
    }
    CComPtr<IClassFactory> factory;
    CCollection::_ClassFactoryCreatorClass::CreateInstance(
        reinterpret_cast<void*>(&CCollection::_CreatorClass::CreateInstance), IID_IClassFactory,
        reinterpret_cast<void**>(&factory));
    CoRegisterClassObject(CLSID_Collection, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);

    // Every fourth event names a card holder; the others are alarms and configuration changes.
    std::vector<quarn::sim::SimEventRecord> log;
    log.reserve(static_cast<std::size_t>(count));
    const DWORD start = 8766u * 86400u;
    for (int i = 0; i < count; ++i) {
      const DWORD time = start + static_cast<DWORD>(i) * 37;
      switch (i % 4) {
      case 0:
        log.push_back(quarn::sim::SimEventLog::User(time, 0, 786432u + static_cast<DWORD>(i % 5000), 1, 0,
                                                    "Holder \"" + std::to_string(i % 5000) + "\" & Co"));
        break;
      case 1:
        log.push_back(quarn::sim::SimEventLog::Plain(time, 8));
        break;
      case 2:
        log.push_back(quarn::sim::SimEventLog::Parameter(time, 64, 2, 13, 5, 1));
        break;
      default:
        log.push_back(quarn::sim::SimEventLog::Number(time, 144, 6, 3));
        break;
      }
    }

    CComObject<CEventDatabase>* object = nullptr;
    CComObject<CEventDatabase>::CreateInstance(&object);
    database = object;
    CComPtr<_IInitialize> init;
    database->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init));
    init->_Initialize(&network, &reader, 0);
    // A reader's log holds at most 65,535 events (its count is 16 bits): a database of more is
    // collected in runs, the full log dropping its oldest events for the new ones between them,
    // each run going on behind the events held.
    quarn::sim::SimEventLog& events = network.reader.events;
    events.capacity = quarn::sim::SimEventLog::kMaxCapacity;
    std::size_t logged = 0;
    LONG collected = 0;
    ok = true;
    while (ok && logged < log.size()) {
      const std::size_t batch = std::min(events.capacity, log.size() - logged);
      events.AddAll(std::vector<quarn::sim::SimEventRecord>(log.begin() + static_cast<std::ptrdiff_t>(logged),
                                                            log.begin() + static_cast<std::ptrdiff_t>(logged + batch)));
      logged += batch;
      ok = database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &collected) == S_OK &&
           collected == static_cast<LONG>(logged);
    }
  }
  ~EventLogInMemory()
  {
    database.Release();
    CoRevokeClassObject(cookie);
    FreeLanguageLibrary();
    quarn::platform::SetRegistryDirectory("");
    std::filesystem::remove_all(dir);
  }

  // The reader's busy answers are waited for in a time that only the pauses move: the reader
  // answers in memory, on this thread, so no pause waits for anything.
  class PauseClock final : public quarn::platform::IClock {
  public:
    std::uint64_t NowNs() override { return m_now; }
    void SleepNs(std::uint64_t ns) override { m_now += ns; }

  private:
    std::uint64_t m_now = 0;
  };
  struct ScopedPauseClock {
    ScopedPauseClock() : previous(quarn::platform::SetClock(std::make_shared<PauseClock>())) {}
    ~ScopedPauseClock() { quarn::platform::SetClock(previous); }
    std::shared_ptr<quarn::platform::IClock> previous;
  } clock;
  std::filesystem::path dir;
  CMemoryNetwork network;
  CNamedReader reader;
  DWORD cookie = 0;
  CComPtr<IEventDatabase> database;
  bool ok = false;
};

}  // namespace quarn::bench
