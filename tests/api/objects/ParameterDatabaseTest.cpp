// The parameter database: the descriptor table behind _IParameterInfo, collection runs,
// single reads, writing sets of parameters, and the XML export and import, against a
// simulated reader.
#include "ParameterTestSupport.h"

#include "platform/com/VariantTime.h"

#include <sstream>

using namespace quarn::test;

namespace {

using quarn::test::ReadFile;

CComPtr<_IParameterInfo> InfoOf(IParameterDatabase* database)
{
  CComPtr<_IParameterInfo> info;
  EXPECT_EQ(database->QueryInterface(IID__IParameterInfo, reinterpret_cast<void**>(&info)), S_OK);
  return info;
}

// ---- the descriptor table ----------------------------------------------------------------------

class ParameterTableTest : public ParameterTest {
protected:
  bool WithTexts() const override { return false; }
};

TEST_F(ParameterTableTest, RegistryTreeWithoutLanguageModule)
{
  CComPtr<_IParameterInfo> info = InfoOf(m_database);
  EXPECT_EQ(GetParamInfoCount(), 60);
  CComBSTR text;
  EXPECT_EQ(info->GetParamInfo(13, VARIANT_TRUE, &text), S_OK);
  EXPECT_EQ(text.view(), u"Door open time, in seconds");
  text.Empty();
  EXPECT_EQ(info->GetParamInfo(13, static_cast<VARIANT_BOOL>(1), &text), S_OK);  // short text
  EXPECT_EQ(text.view(), u"Door open time, in seconds");
  text.Empty();
  EXPECT_EQ(info->GetParamInfo(11, VARIANT_TRUE, &text), S_OK);  // not in the tree
  EXPECT_EQ(text.view(), u"");

  // Named values in registry order; -1 travels as 0xFFFFFFFF and reads back as -1.
  LONG count = 0;
  EXPECT_EQ(info->GetParamValueCount(10, &count), S_OK);
  ASSERT_EQ(count, 6);
  const LONG ids[] = {2989, 2969, 2970, 2975, 2982, 2983};
  for (LONG i = 0; i < count; ++i) {
    LONG value = 0, id = 0;
    text.Empty();
    EXPECT_EQ(info->GetParamValueInfo(10, i, VARIANT_TRUE, &value, &id, &text), S_OK);
    EXPECT_EQ(id, ids[i]);
    if (i == 0) {
      EXPECT_EQ(value, -1);
    }
  }
  // Without a language text a value's caption is its number.
  text.Empty();
  LONG value = 0;
  EXPECT_EQ(info->GetParamValueInfo(16, 2, VARIANT_FALSE, &value, nullptr, &text), S_OK);
  EXPECT_EQ(value, 4);
  EXPECT_EQ(text.view(), u"4");

  struct FlagCase {
    LONG number;
    HRESULT result;
    LONG flags;
  } flags[] = {{24, S_OK, 3}, {21, S_OK, 1}, {13, S_OK, 0}, {60, E_INVALIDARG, 0}, {-1, E_INVALIDARG, 0}};
  for (const FlagCase& c : flags) {
    LONG f = 77;
    EXPECT_EQ(info->GetParamFlags(c.number, &f), c.result) << c.number;
    EXPECT_EQ(f, c.flags) << c.number;
  }
  EXPECT_EQ(info->GetParamFlags(13, nullptr), E_POINTER);
  text.Empty();
  EXPECT_EQ(info->GetParamValueInfo(16, 3, VARIANT_TRUE, nullptr, nullptr, &text), S_FALSE);
  EXPECT_EQ(info->GetParamValueInfo(16, -1, VARIANT_TRUE, nullptr, nullptr, &text), S_FALSE);
  EXPECT_EQ(info->GetParamValueInfo(16, 0, VARIANT_TRUE, nullptr, nullptr, nullptr), E_POINTER);
  count = 9;
  EXPECT_EQ(info->GetParamValueCount(99, &count), E_INVALIDARG);
  EXPECT_EQ(count, 0);

  // A second build leaves the table as it is.
  EXPECT_EQ(LoadParamInfoTable(), 1);
}

TEST_F(ParameterTableTest, OddKeysOfTheTree)
{
  // A second category: a number outside the table, a name without digits (parameter 0), a
  // parameter listed twice, a value that is no number and flags spelled in capitals.
  CRegistry key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Parameters\\8 Extra\\75", CRegistry::OpenCreate),
            ERROR_SUCCESS);
  ASSERT_EQ(key.SetDWORD(u"3001", 1), ERROR_SUCCESS);
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Parameters\\8 Extra\\x", CRegistry::OpenCreate),
            ERROR_SUCCESS);
  ASSERT_EQ(key.SetDWORD(u"3002", 2), ERROR_SUCCESS);
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Parameters\\8 Extra\\12", CRegistry::OpenCreate),
            ERROR_SUCCESS);
  ASSERT_EQ(key.SetString(u"2999", u"not a number"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDWORD(u"FLAGS", 2), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDWORD(u"2914", 3), ERROR_SUCCESS);
  key.Close();
  FreeParamInfoTable();
  EXPECT_EQ(GetParamInfoCount(), 0);
  EXPECT_EQ(LoadParamInfoTable(), 0);

  CComPtr<_IParameterInfo> info = InfoOf(m_database);
  LONG count = 0, flags = 0, value = 0, id = 0;
  EXPECT_EQ(info->GetParamValueCount(0, &count), S_OK);
  EXPECT_EQ(count, 1);
  CComBSTR text;
  EXPECT_EQ(info->GetParamInfo(0, VARIANT_TRUE, &text), S_OK);
  EXPECT_EQ(text.view(), u"0");  // no default text: the number
  // Parameter 12: its registered values, then those of the second listing.
  EXPECT_EQ(info->GetParamValueCount(12, &count), S_OK);
  EXPECT_EQ(count, 4);
  text.Empty();
  EXPECT_EQ(info->GetParamValueInfo(12, 3, VARIANT_TRUE, &value, &id, &text), S_OK);
  EXPECT_EQ(id, 2914);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(info->GetParamFlags(12, &flags), S_OK);
  EXPECT_EQ(flags, 2);
}

class BareParameterTableTest : public ParameterTest {
protected:
  bool WithTexts() const override { return false; }
  bool WithTree() const override { return false; }
};

TEST_F(BareParameterTableTest, WithoutTextsAndTreeEveryDescriptorIsEmpty)
{
  CComPtr<_IParameterInfo> info = InfoOf(m_database);
  for (LONG n = 0; n < 60; ++n) {
    CComBSTR text;
    EXPECT_EQ(info->GetParamInfo(n, VARIANT_TRUE, &text), S_OK);
    EXPECT_TRUE(text.m_str != nullptr);
    EXPECT_EQ(text.Length(), 0u);
    LONG flags = 5, count = 5;
    EXPECT_EQ(info->GetParamFlags(n, &flags), S_OK);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(info->GetParamValueCount(n, &count), S_OK);
    EXPECT_EQ(count, 0);
  }
}

TEST_F(ParameterTest, LanguageTextsComeFirstAndSplitInTwo)
{
  CComPtr<_IParameterInfo> info = InfoOf(m_database);
  CComBSTR text;
  EXPECT_EQ(info->GetParamInfo(13, VARIANT_TRUE, &text), S_OK);
  EXPECT_EQ(text.view(), u"Door open time, in seconds");
  text.Empty();
  EXPECT_EQ(info->GetParamInfo(13, VARIANT_FALSE, &text), S_OK);
  EXPECT_EQ(text.view(), u"Door open");
  text.Empty();
  EXPECT_EQ(info->GetParamValueInfo(37, 0, VARIANT_TRUE, nullptr, nullptr, &text), S_OK);
  EXPECT_EQ(text.view(), u"None");
}

// ---- finding and collecting -------------------------------------------------------------------

TEST_F(ParameterTest, FindReadsEveryTimeUntilCollected)
{
  ClearFrames();
  CComPtr<IParameter> first = Find(nvpDoorOpenTime);
  CComPtr<IParameter> second = Find(nvpDoorOpenTime);
  EXPECT_NE(first.p, second.p);
  EXPECT_EQ(Commands(2).size(), 2u);
  // A number the reader does not know.
  CComPtr<IParameter> missing;
  EXPECT_EQ(m_database->FindParameter(static_cast<ENVP>(55), &missing), S_FALSE);
  EXPECT_FALSE(missing);
  EXPECT_EQ(m_database->FindParameter(static_cast<ENVP>(300), &missing), E_INVALIDARG);
  EXPECT_EQ(m_database->FindParameter(nvpDoorOpenTime, nullptr), E_POINTER);

  LONG found = 0;
  ASSERT_EQ(m_database->CollectParameters(VARIANT_FALSE, static_cast<ENVP>(12), static_cast<ENVP>(15), &found), S_OK);
  EXPECT_EQ(found, 3);
  ClearFrames();
  CComPtr<IParameter> a = Find(nvpDoorOpenTime);
  CComPtr<IParameter> b = Find(nvpDoorOpenTime);
  EXPECT_EQ(a.p, b.p);
  EXPECT_TRUE(Commands().empty());
  // Outside the collected range it still reads from the reader.
  CComPtr<IParameter> other = Find(20);
  EXPECT_EQ(Commands(1).size(), 1u);
}

TEST_F(ParameterTest, CollectionRunOverTheWholeTable)
{
  Advise(m_reader);  // the reader relays the run
  m_sink->Clear();
  LONG found = 0;
  ASSERT_EQ(m_database->CollectParameters(VARIANT_FALSE, static_cast<ENVP>(0), static_cast<ENVP>(60), &found), S_OK);
  EXPECT_EQ(found, 50);  // the reader knows 0 to 49
  LONG count = 0;
  EXPECT_EQ(m_database->get_Count(&count), S_OK);
  EXPECT_EQ(count, 50);
  ECollectingStatus status = csNotCollected;
  EXPECT_EQ(m_database->get_IsCollectingParameters(&status), S_OK);
  EXPECT_EQ(status, csCollected);

  // Progress counts the parameters found: 0 % up to 50 of 60.
  const std::vector<LONG> progress = m_sink->Progress(ptCollectingParameters);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 83);
  // Each parameter: found and added; the run's end also reaches the reader's sinks.
  EXPECT_EQ(m_sink->Count(DISPID_OnProcessInfo, ptParameterdatabaseChange, sptItemAdded), 50);
  EXPECT_EQ(m_sink->Count(DISPID_OnProcessInfo, ptCollectingParameters, sptItemFound), 50);
  EXPECT_EQ(m_sink->Count(DISPID_OnProcessFinished, ptCollectingParameters, S_OK), 2);

  // The collection's items are the parameters, keyed by number.
  CComPtr<ICollection> parameters;
  ASSERT_EQ(m_database->get_Parameters(&parameters), S_OK);
  CComVariant item;
  ASSERT_EQ(parameters->Item(CComVariant(38), &item), S_OK);
  CComPtr<IParameter> name;
  ASSERT_EQ(item.pdispVal->QueryInterface(IID_IParameter, reinterpret_cast<void**>(&name)), S_OK);
  ENVP number = nvpUnknown;
  name->get_Number(&number);
  EXPECT_EQ(number, nvpDeviceName);

  // A new run empties the collection first and says so.
  m_sink->Clear();
  ASSERT_EQ(m_database->CollectParameters(VARIANT_FALSE, static_cast<ENVP>(5), static_cast<ENVP>(5), &found), S_FALSE);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(m_sink->Count(DISPID_OnProcessInfo, ptParameterdatabaseChange, sptCleared), 1);
  EXPECT_EQ(m_database->get_IsCollectingParameters(&status), S_OK);
  EXPECT_EQ(status, csCollected);
}

TEST_F(ParameterTest, CollectionRangeChecks)
{
  struct Case {
    LONG start, end;
    HRESULT result;
    const char16_t* text;
  } cases[] = {
      {-1, 10, E_INVALIDARG, u"Error, the start parameter must be greater then 0!"},
      {11, 10, E_INVALIDARG, u"Error, the start parameter cannot be greater then the end parameter!"},
      {0, 255, E_INVALIDARG, u"Error, the end parameter may not be larger then 255!"},
      {250, 254, S_FALSE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start * 1000 + c.end);
    EXPECT_EQ(
        m_database->CollectParameters(VARIANT_FALSE, static_cast<ENVP>(c.start), static_cast<ENVP>(c.end), nullptr),
        c.result);
    if (c.text) {
      CComPtr<IErrorInfo> info;
      ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
      CComBSTR description;
      info->GetDescription(&description);
      EXPECT_NE(description.view().find(c.text), std::u16string_view::npos);
    }
  }
}

TEST_F(ParameterTest, ParametersNeedACollectionAndClearEmptiesIt)
{
  CComPtr<ICollection> parameters;
  EXPECT_EQ(m_database->get_Parameters(&parameters), E_UNEXPECTED);
  EXPECT_EQ(m_database->Clear(), S_OK);  // nothing collected: nothing to do
  EXPECT_EQ(m_sink->Count(DISPID_OnProcessInfo, ptParameterdatabaseChange, sptCleared), 0);
  ASSERT_EQ(m_database->CollectParameters(VARIANT_FALSE, static_cast<ENVP>(13), static_cast<ENVP>(15), nullptr), S_OK);
  ASSERT_EQ(m_database->get_Parameters(&parameters), S_OK);
  LONG count = 0;
  parameters->get_Count(&count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(m_database->_InternalReset(), S_OK);
  EXPECT_EQ(m_sink->Count(DISPID_OnProcessInfo, ptParameterdatabaseChange, sptCleared), 1);
  m_database->get_Count(&count);
  EXPECT_EQ(count, 0);
  parameters.Release();
  EXPECT_EQ(m_database->get_Parameters(&parameters), E_UNEXPECTED);
  ECollectingStatus status = csCollected;
  EXPECT_EQ(m_database->get_IsCollectingParameters(&status), S_OK);
  EXPECT_EQ(status, csNotCollected);
}

TEST_F(ParameterTest, AsynchronousCollectionAndItsCancel)
{
  EXPECT_EQ(m_database->CancelCollectingParameters(), S_FALSE);
  // The run is held at its first parameter found while the test cancels it.
  m_sink->CloseGate(DISPID_OnProcessInfo, ptCollectingParameters, sptItemFound);
  ASSERT_EQ(m_database->CollectParameters(VARIANT_TRUE, static_cast<ENVP>(0), static_cast<ENVP>(60), nullptr), S_OK);
  ASSERT_TRUE(m_sink->WaitAtGate());
  ECollectingStatus status = csNotCollected;
  m_database->get_IsCollectingParameters(&status);
  EXPECT_EQ(status, csBusy);
  EXPECT_EQ(m_database->CollectParameters(VARIANT_TRUE, static_cast<ENVP>(0), static_cast<ENVP>(60), nullptr),
            E_UNEXPECTED);
  // The held worker goes on once the cancel asked for it is set, and stops at its next look.
  CParameterDatabase* database = static_cast<CParameterDatabase*>(m_database.p);
  m_sink->OpenGateWhen([database] { return database->IsCancelRequested(CParameterDatabase::kSlotCollect); });
  EXPECT_EQ(m_database->CancelCollectingParameters(), S_OK);
  EXPECT_EQ(m_sink->Count(DISPID_OnProcessFinished, ptCollectingParameters, S_FALSE), 1);
  LONG count = 0;
  m_database->get_Count(&count);
  EXPECT_EQ(count, 1);  // the parameter found before the request stays
  m_database->get_IsCollectingParameters(&status);
  EXPECT_EQ(status, csCollected);
}

// ---- writing sets of parameters ----------------------------------------------------------------

// A collection of parameters made for writing (not read from a reader).
CComPtr<ICollection> ParameterSet(const std::vector<std::tuple<LONG, ENVPType, CComVariant>>& items)
{
  CComObject<CCollection>* object = nullptr;
  EXPECT_EQ(CComObject<CCollection>::CreateInstance(&object), S_OK);
  CComPtr<ICollection> set(static_cast<ICollection*>(object));
  for (const auto& [number, type, value] : items) {
    CComObject<CParameter>* p = nullptr;
    EXPECT_EQ(CComObject<CParameter>::CreateInstance(&p), S_OK);
    CComPtr<IParameter> parameter(static_cast<IParameter*>(p));
    EXPECT_EQ(parameter->_Init(static_cast<ENVP>(number), type, value, VARIANT_FALSE, 0), S_OK);
    set->Add(CComVariant(static_cast<IDispatch*>(parameter.p)));
  }
  return set;
}

TEST_F(ParameterTest, WritingASetSkipsAddressNameAndLevelPins)
{
  CComPtr<ICollection> set = ParameterSet({{13, ntUnsignedNumber, CComVariant(static_cast<BYTE>(20))},
                                           {9, ntUnsignedNumber, CComVariant(static_cast<BYTE>(77))},
                                           {38, ntString, CComVariant(u"Other")},
                                           {24, ntUnsignedNumber, CComVariant(1111)},
                                           {25, ntUnsignedNumber, CComVariant(2222)},
                                           {16, ntBitflags, CComVariant(static_cast<BYTE>(5))}});
  m_sink->Clear();
  ClearFrames();
  EXPECT_EQ(m_database->put_Parameters(set), S_OK);
  std::vector<BYTE> written;
  for (const auto& c : Commands())
    if (c.code == qcSetNVP)
      written.push_back(c.payload[0]);
  EXPECT_EQ(written, (std::vector<BYTE>{13, 16}));
  SetReader([](quarn::sim::CSimReader& r) {
    EXPECT_EQ(r.parameters.Value(13), 20u);
    EXPECT_EQ(r.parameters.Value(16), 5u);
    EXPECT_EQ(r.address, 5);
    EXPECT_EQ(r.name, "Reader 5");
  });
  EXPECT_EQ(m_sink->Count(DISPID_OnProcessFinished, ptSettingParameters, S_OK), 1);
  EXPECT_EQ(m_sink->Progress(ptSettingParameters).back(), 83);  // 5 of 6 before the last item

  // Into a collected database: the own parameters are changed and saved; an unchanged value
  // is no failure, a value the reader refuses is.
  ASSERT_EQ(m_database->CollectParameters(VARIANT_FALSE, static_cast<ENVP>(12), static_cast<ENVP>(17), nullptr), S_OK);
  set = ParameterSet({{13, ntUnsignedNumber, CComVariant(static_cast<BYTE>(20))},
                      {14, ntUnsignedNumber, CComVariant(static_cast<BYTE>(30))}});
  EXPECT_EQ(m_database->put_Parameters(set), S_OK);
  set = ParameterSet({{14, ntUnsignedNumber, CComVariant(static_cast<BYTE>(99))}});
  EXPECT_EQ(m_database->put_Parameters(set), S_FALSE);
  SetReader([](quarn::sim::CSimReader& r) { EXPECT_EQ(r.parameters.Value(14), 30u); });
  EXPECT_EQ(m_database->put_Parameters(nullptr), E_INVALIDARG);
}

// ---- XML ----------------------------------------------------------------------------------------

TEST_F(ParameterTest, ExportsCompleteAndSimpleFormats)
{
  // A reader with a few parameters: 10 (never simple), 13, 21 (password), 24 (flags 3), 38.
  SetReader([](quarn::sim::CSimReader& r) {
    const quarn::sim::SimReaderParameters fresh;
    r.parameters.table.clear();
    for (BYTE n : {10, 13, 21, 24, 38})
      r.parameters.table[n] = fresh.table.at(n);
    r.parameters.SetValue(21, 1234);
    r.name = "Hall";
  });
  const std::filesystem::path out = std::filesystem::path(m_dir) / "parameters.xml";
  CComBSTR file(quarn::platform::Utf8ToUtf16(out.string()));
  ASSERT_EQ(m_database->Download(file, ftXML), S_OK);
  EXPECT_EQ(ReadFile(std::filesystem::path(QUARN_FIXTURES_DIR) / "xml" / "parameterdatabase.xml"), ReadFile(out));
  ASSERT_EQ(m_database->Download(file, static_cast<EFileType>(ftXML | ftSimpleData)), S_OK);
  EXPECT_EQ(ReadFile(std::filesystem::path(QUARN_FIXTURES_DIR) / "xml" / "parameterdatabase-simple.xml"),
            ReadFile(out));
}

TEST_F(ParameterTest, ImportWritesChangedValuesAndCountsTheRest)
{
  SetReader(
      [](quarn::sim::CSimReader& r) { r.parameters.table[48].attributes |= quarn::sim::SimParameter::kResetRequired; });
  ASSERT_EQ(m_database->CollectParameters(VARIANT_FALSE, static_cast<ENVP>(0), static_cast<ENVP>(60), nullptr), S_OK);
  const std::filesystem::path out = std::filesystem::path(m_dir) / "parameters.xml";
  CComBSTR file(quarn::platform::Utf8ToUtf16(out.string()));
  ASSERT_EQ(m_database->Download(file, ftXML), S_OK);

  // The same values again: every element counts as a failure (nothing to save); the masked
  // password values cannot be read back and leave the reader's codes alone.
  SetReader([](quarn::sim::CSimReader& r) { r.parameters.SetValue(21, 4711); });
  ClearFrames();
  m_sink->Clear();
  EXPECT_EQ(m_database->Upload(file, ftXML, uoAll, VARIANT_FALSE), S_FALSE);
  for (const auto& c : Commands())
    EXPECT_NE(c.code, qcSetNVP);
  SetReader([](quarn::sim::CSimReader& r) { EXPECT_EQ(r.parameters.Value(21), 4711u); });

  // An export from another reader: changed values are written; one that needs a reset
  // restarts the reader at the end.
  std::string xml = ReadFile(out);
  // Sets the value of parameter `number` in the exported text.
  auto setValue = [&](int number, const std::string& value) {
    const std::size_t at = xml.find("<Number>" + std::to_string(number) + "</Number>");
    ASSERT_NE(at, std::string::npos) << number;
    const std::size_t open = xml.find("<Value>", at) + 7;
    const std::size_t close = xml.find("</Value>", open);
    xml.replace(open, close - open, value);
  };
  setValue(13, "8");
  setValue(48, "3");
  std::ofstream(out, std::ios::binary) << xml;
  const int restartsBefore = [&] {
    int n = 0;
    m_bus.Update(5, [&](quarn::sim::CSimReader& r) { n = r.restarts; });
    return n;
  }();
  EXPECT_EQ(m_database->Upload(file, ftXML, uoAll, VARIANT_FALSE), S_FALSE);
  SetReader([&](quarn::sim::CSimReader& r) {
    EXPECT_EQ(r.parameters.Value(13), 8u);
    EXPECT_EQ(r.parameters.Value(48), 3u);
    EXPECT_EQ(r.restarts, restartsBefore + 1);
  });
}

}  // namespace
