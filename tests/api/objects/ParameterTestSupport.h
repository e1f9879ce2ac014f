// Test support of the parameter objects: the registered tree of parameter descriptors, a
// language module with a few parameter texts, and a fixture with a reader network on COM5,
// a simulated reader at address 5 and the reader's parameter database, in virtual time.
#pragma once

#include "Collection.h"
#include "Parameter.h"
#include "ParameterDatabase.h"
#include "ProximityReader.h"
#include "ReaderNetwork.h"

#include "ObjectTestSupport.h"

#include "LanguageLibrary.h"
#include "ParamInfo.h"
#include "QR9Message.h"
#include "SimBus.h"

#include "tests/api/framework/ProcessEventsAdvice.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quarn::test {

// One parameter key of the registered tree.
struct RegisteredParameter {
  const char16_t* category;
  LONG number;
  const char16_t* text;
  LONG flags;                                 // -1: no "Flags" value
  std::vector<std::pair<LONG, LONG>> values;  // text id, value
};

inline const std::vector<RegisteredParameter>& RegisteredTree()
{
  static const std::vector<RegisteredParameter> tree = {
      {u"1 User", 16, u"User options", -1, {{2664, 0}, {2904, 1}, {2905, 4}}},
      {u"1 User", 13, u"Door open time, in seconds", -1, {}},
      {u"1 User", 14, u"Door close time, in seconds", -1, {}},
      {u"1 User", 15, u"Reader auto-logoff timer", -1, {}},
      {u"1 User", 21, u"PIN keypad alarm code", 1, {}},
      {u"1 User", 22, u"PIN access code", 1, {}},
      {u"1 User", 23, u"PIN code change code", 1, {}},
      {u"1 User", 24, u"User level PIN code", 3, {}},
      {u"2 Installer",
       10,
       u"Operational mode",
       -1,
       {{2989, -1}, {2969, 1}, {2970, 2}, {2975, 7}, {2982, 14}, {2983, 15}}},
      {u"2 Installer", 17, u"Installer options", -1, {{2664, 0}, {2907, 1}, {2906, 2}, {2908, 4}}},
      {u"2 Installer", 12, u"Lock type", -1, {{2911, 0}, {2912, 1}, {2913, 2}}},
      {u"2 Installer", 25, u"Installer level PIN code", 3, {}},
      {u"2 Installer", 18, u"Alarm options", -1, {{2664, 0}, {2952, 8}, {2954, 32}}},
      {u"2 Installer", 20, u"PIN keypad options", -1, {{2664, 0}, {2917, 1}, {2918, 2}, {2919, 4}, {2937, 8}}},
      {u"3 Event", 26, u"Event log mode", -1, {{2925, 0}, {2926, 1}}},
      {u"3 Event", 27, u"Event log options", -1, {{2664, 0}, {2920, 1}, {2921, 2}, {2922, 4}, {2924, 16}}},
      {u"4 Anti Passback", 33, u"Anti-passback mode", -1, {{2945, 0}, {2946, 1}}},
      {u"4 Anti Passback", 34, u"Anti-passback time, in minutes", -1, {}},
      {u"5 Timezones", 35, u"Time zones, night-to-day marker", -1, {}},
      {u"5 Timezones", 36, u"Time zones, day-to-night marker", -1, {}},
      {u"5 Timezones",
       37,
       u"Time zones, week scheme",
       -1,
       {{2664, 0}, {2938, 1}, {2939, 2}, {2940, 4}, {2941, 8}, {2942, 16}, {2943, 32}, {2944, 64}}},
      {u"6 Unlock", 28, u"Unlock, lock-to-unlock marker", -1, {}},
      {u"6 Unlock", 29, u"Unlock, unlock-to-lock marker", -1, {}},
      {u"6 Unlock",
       30,
       u"Unlock, week scheme",
       -1,
       {{2664, 0}, {2938, 1}, {2939, 2}, {2940, 4}, {2941, 8}, {2942, 16}, {2943, 32}, {2944, 64}}},
      {u"7 Misc", 38, u"Reader name", -1, {}},
      {u"7 Misc", 40, u"Magstripe, output format", -1, {{2947, 0}, {2948, 1}, {2949, 2}}},
      {u"7 Misc", 44, u"Wiegand output format", -1, {{2990, 0}, {2991, 1}, {2992, 2}, {2993, 3}, {2994, 4}, {2995, 5}}},
  };
  return tree;
}

// Writes the tree under HKLM Software\Tarvelo\Quarn\Parameters as the program registers it.
inline void WriteRegisteredTree()
{
  for (const RegisteredParameter& p : RegisteredTree()) {
    const std::u16string path = std::u16string(u"Software\\Tarvelo\\Quarn\\Parameters\\") + p.category + u"\\" +
                                platform::Utf8ToUtf16(std::to_string(p.number));
    CRegistry key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, path.c_str(), CRegistry::OpenCreate), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(u"", p.text), ERROR_SUCCESS);
    if (p.flags >= 0) {
      ASSERT_EQ(key.SetDWORD(u"Flags", static_cast<DWORD>(p.flags)), ERROR_SUCCESS);
    }
    for (const auto& [id, value] : p.values)
      ASSERT_EQ(key.SetDWORD(platform::Utf8ToUtf16(std::to_string(id)).c_str(), static_cast<DWORD>(value)),
                ERROR_SUCCESS);
  }
}

// Texts of a language module: the value captions the tests read, two parameter descriptions
// (one of two lines) and the level texts.
inline const char* kParameterTexts =
    "2413\tDoor open time, in seconds\\nDoor open\n"
    "2438\tReader name\n"
    "2664\tNone\n"
    "2938\tMonday\n2939\tTuesday\n2940\tWednesday\n2941\tThursday\n"
    "2969\tMode 1\n2970\tMode 2\n2973\tMode 5\n2989\tMode off\n"
    "7006\tLogged on\n7014\tNot logged on\n";

// A reader network on COM5 at 9600 8N2 with a simulated reader at address 5, the reader
// object found there and its parameter database; the registered descriptor tree and a
// language module with a few texts; stores in a temporary folder; virtual time.
class ParameterTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    char dir[] = "/tmp/quarn-parameters-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    platform::SetRegistryDirectory(m_dir);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    m_cookies = {RegisterClassObject<CProximityReader>(), RegisterClassObject<CParameterDatabase>(),
                 RegisterClassObject<CParameter>(), RegisterClassObject<CCollection>()};
    // The element names come from the ProgIDs.
    RegisterProgId(CLSID_Parameter, u"QuarnAPI.Parameter.1");
    RegisterProgId(CLSID_ParameterDatabase, u"QuarnAPI.ParameterDatabase.1");
    if (WithTexts())
      LoadTexts(kParameterTexts);
    if (WithTree())
      WriteRegisteredTree();
    FreeParamInfoTable();
    LoadParamInfoTable();

    ASSERT_EQ(m_bus.Start(), S_OK);
    ASSERT_EQ(m_bus.MapComPort(5, m_dir + "/com5"), S_OK);
    m_bus.AddReader(5);
    // An installer is logged on to the reader: every writable parameter may be changed.
    m_bus.Update(5, [](quarn::sim::CSimReader& r) { r.logon = quarn::sim::SimLogon::Installer; });
    CComObject<CReaderNetwork>* network = nullptr;
    ASSERT_EQ(CComObject<CReaderNetwork>::CreateInstance(&network), S_OK);
    m_network = network;
    ASSERT_EQ(m_network->_Initialize(nullptr, 5), S_OK);
    VARIANT_BOOL ok = VARIANT_FALSE;
    CComBSTR framing(u"8N2");
    ASSERT_EQ(m_network->Connect(static_cast<EBaudrate>(9600), framing, &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    ASSERT_EQ(m_network->FindReader(5, &m_reader), S_OK);
    ASSERT_TRUE(m_reader);
    ASSERT_EQ(m_reader->get_ParameterDatabase(&m_database), S_OK);
    ASSERT_TRUE(m_database);

    CComObject<CEventSink>::CreateInstance(&m_sink);
    m_sinkRef = static_cast<IDispatch*>(m_sink);
    Advise(m_database);
  }

  void TearDown() override
  {
    EXPECT_TRUE(quarn::test::WaitForApiWorkers());
    for (ProcessEventsAdvice& advice : m_advised)
      advice.Unadvise();
    m_advised.clear();
    m_database.Release();
    m_reader.Release();
    m_network.Release();
    m_sinkRef.Release();
    m_bus.Stop();
    for (DWORD cookie : m_cookies)
      CoRevokeClassObject(cookie);
    CoUninitialize();
    FreeParamInfoTable();
    FreeLanguageLibrary();
    api::SetApiModuleFolder({});
    platform::SetRegistryDirectory(m_dir + "/gone");
    std::filesystem::remove_all(m_dir);
  }

  virtual bool WithTexts() const { return true; }
  virtual bool WithTree() const { return true; }


  void LoadTexts(const std::string& lines)
  {
    const std::filesystem::path folder = std::filesystem::path(m_dir) / "Quarn_0409";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "strings.txt") << "1\tenglish\n" << lines;
    api::SetApiModuleFolder(platform::Utf8ToUtf16(m_dir + "/"));
    ASSERT_TRUE(LoadLanguageLibrary());
  }

  // Advises the fixture's sink on object too, until the tear-down.
  void Advise(IUnknown* object) { m_advised.push_back(AdviseProcessEvents(object, m_sinkRef)); }

  void SetReader(const std::function<void(sim::CSimReader&)>& change, BYTE address = 5)
  {
    ASSERT_TRUE(m_bus.Update(address, change));
  }

  // Empties the bus's log once the frames sent so far are logged.
  void ClearFrames()
  {
    EXPECT_TRUE(m_bus.WaitIdle());
    m_bus.ClearFrames();
  }

  // The command frames (code and payload) sent since the last ClearFrames.
  std::vector<sim::SimRequest> Commands(std::size_t expected = 0)
  {
    if (expected)
      m_bus.WaitForFrames(expected, 1000);
    std::vector<sim::SimRequest> commands;
    for (const auto& frame : m_bus.Frames())
      if (!frame.broken && frame.request.frameType == QR9_FRAME_COMMAND)
        commands.push_back(frame.request);
    return commands;
  }

  CComPtr<IParameter> Find(LONG number)
  {
    CComPtr<IParameter> parameter;
    EXPECT_EQ(m_database->FindParameter(static_cast<ENVP>(number), &parameter), S_OK) << number;
    return parameter;
  }

  static LONG AsLong(const VARIANT& value)
  {
    CComVariant v;
    EXPECT_EQ(VariantChangeType(&v, &value, 0, VT_I4), S_OK);
    return v.lVal;
  }

  static std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

  platform::ScopedVirtualClock m_clock;
  std::string m_dir;
  std::vector<DWORD> m_cookies;
  sim::CSimBus m_bus;
  CComPtr<IReaderNetwork> m_network;
  CComPtr<IProximityReader> m_reader;
  CComPtr<IParameterDatabase> m_database;
  CComObject<CEventSink>* m_sink = nullptr;
  CComPtr<IDispatch> m_sinkRef;
  std::vector<ProcessEventsAdvice> m_advised;
};

}  // namespace quarn::test
