// The memory access object against a simulated reader: reads and writes in 16-byte requests,
// the forms WriteMemory takes its data in, the system area's properties, the version records,
// flash verification, and the reader's fall-back to its memory for serial number and versions.
#include "MemoryAccessTestSupport.h"

namespace {

using quarn::test::MemoryAccessTest;

// Builds a fault for InjectFault in one expression. A count of 1 spoils a single answer, and -1
// lasts until ClearFaults, so a test that goes on after -1 has to clear it. The result byte
// matters only for the Result kind: 0x04 comes back from the API as E_GENERALERROR4, 0x05 as
// E_GENERALERROR5.
quarn::sim::SimFault Fault(quarn::sim::SimFault::Kind kind, int count, BYTE result = 0)
{
  quarn::sim::SimFault fault;
  fault.kind = kind;
  fault.count = count;
  fault.result = result;
  return fault;
}

// The bytes of ReadMemory's answer: an array of VARIANT elements, each VT_UI1.
std::vector<BYTE> ArrayBytes(const VARIANT& value)
{
  std::vector<BYTE> bytes;
  // A value of another type gives the same empty vector as an array without elements, so a test
  // expecting no bytes has to check vt as well.
  if (value.vt != (VT_ARRAY | VT_VARIANT) || !value.parray)
    return bytes;
  // The bounds start as an empty range, so if SafeArrayGetLBound and SafeArrayGetUBound fail the
  // loop does not run. An array of no elements arrives at the same place with 0 and -1.
  LONG lower = 1, upper = -1;
  SafeArrayGetLBound(value.parray, 1, &lower);
  SafeArrayGetUBound(value.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  for (LONG i = lower; i <= upper; ++i) {
    VARIANT element;
    if (FAILED(SafeArrayGetElement(value.parray, &i, &element)) || element.vt != VT_UI1)
      return {};
    // A VT_UI1 element owns nothing, so the copy SafeArrayGetElement made needs no VariantClear.
    bytes.push_back(element.bVal);
  }
  return bytes;
}

// An array of VARIANT values, as late-bound clients and scripts pass one.
CComVariant VariantArray(const std::vector<CComVariant>& values)
{
  // The array belongs to this CComVariant as soon as vt and parray are set, and its destructor
  // frees it. SafeArrayPutElement copies each VARIANT, texts included, so the caller's values stay
  // its own; the const_cast is there because the function takes a pointer that is not const.
  CComVariant array;
  array.vt = VT_ARRAY | VT_VARIANT;
  array.parray = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
  for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i)
    SafeArrayPutElement(array.parray, &i, const_cast<CComVariant*>(&values[static_cast<std::size_t>(i)]));
  return array;
}

// The packed form, with elements that are plain bytes instead of VARIANTs. An empty vector still
// gives a real array of zero elements, which WriteMemory answers differently from an array type
// with no array behind it.
CComVariant ByteArray(const std::vector<BYTE>& bytes)
{
  CComVariant value;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  void* data = nullptr;
  // Access locks the array, and a locked array cannot be destroyed, so the unaccess below must
  // come before the value that owns it goes away.
  SafeArrayAccessData(array, &data);
  std::copy(bytes.begin(), bytes.end(), static_cast<BYTE*>(data));
  SafeArrayUnaccessData(array);
  // From here the CComVariant owns the array and destroys it when cleared.
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  return value;
}

// A script array as an automation object: a "length" property and an enumerator of its items.
class CScriptArray : public CComObjectRootEx<CComMultiThreadModel>, public IDispatch {
public:
  BEGIN_COM_MAP(CScriptArray)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  static CComPtr<IDispatch> Make(std::vector<CComVariant> items, LONG length, bool enumerable = true)
  {
    // CreateInstance hands the object out with a reference count of zero. The CComPtr returned at
    // the end takes the first reference, so nothing in between may add and release one, or the
    // object would delete itself.
    CComObject<CScriptArray>* object = nullptr;
    CComObject<CScriptArray>::CreateInstance(&object);
    object->m_items = std::move(items);
    // The length is deliberately independent of the number of items: 2 over three items makes an
    // array longer than it says, and a negative value makes the property disappear.
    object->m_length = length;
    object->m_enumerable = enumerable;
    return CComPtr<IDispatch>(object);
  }

  HRESULT GetTypeInfoCount(UINT* count) override
  {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override
  {
    // Only the first name counts, since a property get asks for one name. With m_length at -1 even
    // "length" is unknown, which is how a test gets an object whose length cannot be determined.
    if (std::u16string(names[0]) != u"length" || m_length < 0)
      return DISP_E_UNKNOWNNAME;
    // Invoke tests for this same DISPID, so the two must change together.
    ids[0] = 1;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override
  {
    // The call flags are not looked at: any Invoke of this DISPID answers the length as a VT_I4.
    if (id == 1) {
      result->vt = VT_I4;
      result->lVal = m_length;
      return S_OK;
    }
    // DISPID_NEWENUM is the fixed automation identifier of an enumerator, so callers invoke it
    // without asking GetIDsOfNames first. Clearing m_enumerable therefore has to be honoured here.
    if (id != DISPID_NEWENUM || !m_enumerable)
      return DISP_E_MEMBERNOTFOUND;
    using Enum = CComObject<CComEnum<IEnumVARIANT, &IID_IEnumVARIANT, VARIANT, _Copy<VARIANT>>>;
    Enum* e = nullptr;
    Enum::CreateInstance(&e);
    std::vector<VARIANT> items(m_items.begin(), m_items.end());
    e->Init(items.data(), items.data() + items.size());
    result->vt = VT_UNKNOWN;
    // The new enumerator starts without a reference. The one this query adds passes to the caller
    // through the result, and releasing the result ends the enumerator.
    return e->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&result->punkVal));
  }

private:
  std::vector<CComVariant> m_items;
  LONG m_length = 0;
  bool m_enumerable = true;
};

TEST_F(MemoryAccessTest, TheReaderReadsSerialNumberAndVersionsFromMemoryWhenItsCommandsFail)
{
  SetReader([](quarn::sim::CSimReader& r) {
    r.serialNumber = 0x01020304;
    // With a logon demanded the two commands are refused, so correct values below can only come
    // through the memory access object.
    r.SetNeedsLogon(qcGetQR9SerialNumber, true);
    r.SetNeedsLogon(qcGetVersionInformation, true);
  });
  LONG serial = 0;
  ASSERT_EQ(m_reader->GetSerialNumber(VARIANT_TRUE, &serial), S_OK);
  EXPECT_EQ(serial, 0x01020304);

  struct Case {
    EVersionType type;
    SHORT version;
  } cases[] = {{vtHardware, 10}, {vtBootloader, 110}, {vtOS, 130}, {vtApplication, 150}, {vtFirmware, 130}};
  for (const Case& c : cases) {
    // Starts at a value no case expects, so a call that leaves it untouched is noticed. The
    // firmware case expects the same 130 as the operating system one.
    SHORT version = -1;
    EXPECT_EQ(m_reader->GetVersion(c.type, &version), S_OK) << c.type;
    EXPECT_EQ(version, c.version) << c.type;
  }
  // The reader's object and the memory access object point at each other.
  CComPtr<IProximityReader> reader;
  ASSERT_EQ(m_memory->get_Reader(&reader), S_OK);
  EXPECT_TRUE(reader.IsEqualObject(m_reader));
}

TEST_F(MemoryAccessTest, VersionRecordOfAnotherKindReadsZero)
{
  // SetMemory fills the memories from the reader's model before it applies the change, so this
  // byte replaces the one a valid record has there.
  SetMemory([](quarn::sim::SimReaderMemory& m) { m.flash[0x8000] = 7; });  // not an application record
  CComVariant value;
  ASSERT_EQ(m_memory->_GetMemoryProperty(CComBSTR(u"applicationversion"), &value), S_OK);
  EXPECT_EQ(value.vt, VT_I2);
  EXPECT_EQ(value.iVal, 0);
  // A reader that does not answer gives 0 as well, without an error.
  m_bus.InjectFault(5, Fault(quarn::sim::SimFault::Silence, -1));
  ASSERT_EQ(m_memory->_GetMemoryProperty(CComBSTR(u"BootloaderVersion"), &value), S_OK);
  EXPECT_EQ(value.iVal, 0);
}

TEST_F(MemoryAccessTest, ReadsGoInRequestsOfSixteenBytesAndWrapAtTheEndOfTheAddressSpace)
{
  SetMemory([](quarn::sim::SimReaderMemory& m) {
    for (std::size_t i = 0; i < 32; ++i) {
      // Two patterns are laid out: 1 to 32 from 0x0100, and 0x80 to 0x9F across the end of the
      // memory. For i = 16 the masked address is 0x10000 & 0xFFFF = 0x0000, so the second half of
      // that pattern lies at the start.
      m.processor[0x0100 + i] = static_cast<BYTE>(i + 1);
      m.processor[(0xFFF0 + i) & 0xFFFF] = static_cast<BYTE>(0x80 + i);
    }
  });
  ClearFrames();
  CComVariant data;
  // 0x10100 loses its top bit and becomes 0x0100, where the first pattern begins.
  ASSERT_EQ(m_memory->ReadMemory(mtProcessor, 0x10100, 20, &data), S_OK);  // high bits dropped
  std::vector<BYTE> expected;
  for (BYTE i = 1; i <= 20; ++i)
    expected.push_back(i);
  EXPECT_EQ(ArrayBytes(data), expected);
  auto commands = Commands(2);
  // An ASSERT rather than an EXPECT, because the lines after it index the commands.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].code, qcReadProcessorMemory);
  // A read's payload is the count, then the address with its high byte first. Twenty bytes split
  // into 16 at 0x0100 and the remaining 4 at 0x0110.
  EXPECT_EQ(commands[0].payload, (std::vector<BYTE>{16, 0x01, 0x00}));
  EXPECT_EQ(commands[1].payload, (std::vector<BYTE>{4, 0x01, 0x10}));

  ClearFrames();
  ASSERT_EQ(m_memory->ReadMemory(mtProcessor, 0xFFF0, 32, &data), S_OK);
  commands = Commands(2);
  ASSERT_EQ(commands.size(), 2u);
  // The second request starts at 0xFFF0 + 16, which wraps to 0x0000 instead of failing. The last
  // byte then comes from 0x000F, where the pattern holds 0x80 + 31 = 0x9F.
  EXPECT_EQ(commands[1].payload, (std::vector<BYTE>{16, 0x00, 0x00}));
  EXPECT_EQ(ArrayBytes(data).back(), 0x80 + 31);

  // The command follows the memory type; an unknown type reads the EEPROM.
  struct Case {
    EMemoryType type;
    BYTE code;
  } cases[] = {{mtFlash, qcReadFlashMemory},
               {mtSerialEEPROM, qcReadSerialEEPROM},
               {mtUnknown, qcReadSerialEEPROM},
               {static_cast<EMemoryType>(9), qcReadSerialEEPROM}};
  for (const Case& c : cases) {
    ClearFrames();
    ASSERT_EQ(m_memory->ReadMemory(c.type, 0, 1, &data), S_OK);
    commands = Commands(1);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].code, c.code) << c.type;
  }

  ClearFrames();
  ASSERT_EQ(m_memory->ReadMemory(mtProcessor, 0, 0, &data), S_OK);
  // Zero bytes is a valid request and gives an array without elements. The type is checked on its
  // own because ArrayBytes would also be empty for a value that is no array.
  EXPECT_EQ(data.vt, VT_ARRAY | VT_VARIANT);
  EXPECT_TRUE(ArrayBytes(data).empty());
  EXPECT_EQ(m_memory->ReadMemory(mtProcessor, 0, -1, &data), E_INVALIDARG);
  // The refused call clears the array left by the previous one, so a caller cannot take old data
  // for an answer.
  EXPECT_EQ(data.vt, VT_EMPTY);
  // Covers both calls since ClearFrames: neither the zero count nor the negative one reaches the
  // bus.
  EXPECT_EQ(Commands().size(), 0u);
  EXPECT_EQ(m_memory->ReadMemory(mtProcessor, 0, 1, nullptr), E_POINTER);
}

TEST_F(MemoryAccessTest, FailedReadIsReportedAndGivesNoData)
{
  // One refusal is enough to fail a read. WriteMemory differs here, as it sends a refused block a
  // second time.
  m_bus.InjectFault(5, Fault(quarn::sim::SimFault::Result, 1, 0x04));
  CComVariant data;
  EXPECT_EQ(m_memory->ReadMemory(mtFlash, 0x2000, 4, &data), E_GENERALERROR4);
  EXPECT_EQ(data.vt, VT_EMPTY);
  EXPECT_NE(ErrorText().find(u"Error while reading the data from the flash."), std::u16string::npos);
}

TEST_F(MemoryAccessTest, WriteMemoryTakesByteArraysTextsAndReferences)
{
  // 33 bytes is two full blocks and one byte over, so the split and the padding of a short block
  // both show.
  std::vector<BYTE> bytes(33);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<BYTE>(0xC0 + i);
  CComVariant array = ByteArray(bytes);
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  ClearFrames();
  ASSERT_EQ(m_memory->WriteMemory(mtSerialEEPROM, 0x0100, &array, VARIANT_FALSE, &succeeded), S_OK);
  EXPECT_EQ(succeeded, VARIANT_TRUE);
  auto commands = Commands(3);
  ASSERT_EQ(commands.size(), 3u);
  const std::vector<BYTE> counts{16, 16, 1};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(commands[i].code, qcWriteSerialEEPROM);
    // A write's payload has a fixed size of 1 count byte, 2 address bytes and 16 data bytes,
    // however few of them count.
    ASSERT_EQ(commands[i].payload.size(), 19u);
    EXPECT_EQ(commands[i].payload[0], counts[i]);
    // The low address byte goes 0x00, 0x10, 0x20 while the high byte stays 0x01.
    EXPECT_EQ(commands[i].payload[2], 0x00 + 16 * i);
  }
  // The odd byte is 0xC0 + 32 = 0xE0, at 0x0120. The count of 1 tells the reader to ignore the
  // zeros behind it.
  EXPECT_EQ(commands[2].payload, (std::vector<BYTE>{1, 0x01, 0x20, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const auto memory = Memory();
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), memory.eeprom.begin() + 0x100));
  // A synchronous write has fired its finishing event by the time it returns, so no wait is
  // needed.
  EXPECT_EQ(m_recorder->Finished(ptWritingMemory), S_OK);

  // A text is written as its characters in the ANSI code page; a number as its text.
  struct Case {
    CComVariant value;
    std::vector<BYTE> expected;
  } cases[] = {{CComVariant(u"ABC"), {0x41, 0x42, 0x43}},
               {CComVariant(u"\u00e9t\u00e9"), {0xE9, 0x74, 0xE9}},
               {CComVariant(42), {0x34, 0x32}}};
  for (Case& c : cases) {
    ClearFrames();
    // Passed by reference, as scripts do.
    VARIANT reference;
    VariantInit(&reference);
    reference.vt = VT_BYREF | VT_VARIANT;
    reference.pvarVal = &c.value;
    ASSERT_EQ(m_memory->WriteMemory(mtProcessor, 0x0200, &reference, VARIANT_FALSE, &succeeded), S_OK);
    commands = Commands(1);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].code, qcWriteProcessorMemory);
    // The data begins after the three bytes of count and address. Only as many bytes as the text
    // has are compared, since the rest is padding.
    EXPECT_EQ(std::vector<BYTE>(commands[0].payload.begin() + 3, commands[0].payload.begin() + 3 + c.expected.size()),
              c.expected);
    EXPECT_EQ(commands[0].payload[0], c.expected.size());
  }
}

// Late-bound clients and page scripts pass arrays of VARIANT values: what ReadMemory gives
// is written back as it is, and each element is converted to a byte.
TEST_F(MemoryAccessTest, WriteMemoryTakesArraysOfVariantsAsReadMemoryGivesThem)
{
  SetMemory([](quarn::sim::SimReaderMemory& m) {
    for (std::size_t i = 0; i < 32; ++i)
      m.eeprom[i] = static_cast<BYTE>(0xA0 + i);
  });
  CComVariant area;
  // The value goes from ReadMemory into WriteMemory untouched, which holds the two to one array
  // format. Source 0x00 to 0x1F and target 0x40 to 0x5F do not overlap, so the comparison below
  // looks at two separate areas.
  ASSERT_EQ(m_memory->ReadMemory(mtSerialEEPROM, 0, 32, &area), S_OK);
  ASSERT_EQ(ArrayBytes(area).size(), 32u);
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  ASSERT_EQ(m_memory->WriteMemory(mtSerialEEPROM, 0x40, &area, VARIANT_FALSE, &succeeded), S_OK);
  EXPECT_EQ(succeeded, VARIANT_TRUE);
  const auto memory = Memory();
  EXPECT_TRUE(std::equal(memory.eeprom.begin(), memory.eeprom.begin() + 32, memory.eeprom.begin() + 0x40));

  struct Case {
    const char* what;
    CComVariant array;
    HRESULT result;
    // Empty means the array must be refused, and the loop below branches on that.
    std::vector<BYTE> written;
  } cases[] = {
      {"numbers and texts", VariantArray({CComVariant(65), CComVariant(u"66"), CComVariant(67.0)}), S_OK, {65, 66, 67}},
      {"an element that is no byte", VariantArray({CComVariant(1), CComVariant(u"abc")}), E_UNEXPECTED, {}},
      {"a number beyond a byte", VariantArray({CComVariant(256)}), E_UNEXPECTED, {}},
      {"no element", VariantArray({}), E_UNEXPECTED, {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearFrames();
    EXPECT_EQ(m_memory->WriteMemory(mtProcessor, 0x0200, &c.array, VARIANT_FALSE, &succeeded), c.result);
    const auto commands = Commands(c.written.empty() ? 0 : 1);
    if (c.written.empty()) {
      // One bad element refuses the whole array before anything is sent: in {1, "abc"} the valid 1
      // does not reach the reader either.
      EXPECT_TRUE(commands.empty());
      EXPECT_NE(ErrorText().find(u"Cannot correctly parse the array!"), std::u16string::npos);
      continue;
    }
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(std::vector<BYTE>(commands[0].payload.begin() + 3, commands[0].payload.begin() + 3 + c.written.size()),
              c.written);
  }
}

TEST_F(MemoryAccessTest, WriteMemoryTakesScriptArraysUpToTheirLength)
{
  struct Case {
    const char* what;
    CComPtr<IDispatch> array;
    HRESULT result;
    std::vector<BYTE> written;
    // A fragment of the expected error description, looked at only in the cases where nothing is
    // written.
    const char16_t* error;
  } cases[] = {
      {"numbers and texts",
       CScriptArray::Make({CComVariant(1), CComVariant(u"255"), CComVariant(3.0)}, 3),
       S_OK,
       {1, 255, 3},
       u""},
      {"longer than its length",
       CScriptArray::Make({CComVariant(7), CComVariant(8), CComVariant(9)}, 2),
       S_OK,
       {7, 8},
       u""},
      {"no length", CScriptArray::Make({CComVariant(1)}, -1), E_INVALIDARG, {}, u"Cannot determine the length"},
      {"no enumerator", CScriptArray::Make({CComVariant(1)}, 1, false), E_INVALIDARG, {}, u"enumerator interface"},
      {"no byte",
       CScriptArray::Make({CComVariant(1), CComVariant(300)}, 2),
       E_UNEXPECTED,
       {},
       u"Cannot correctly parse the array!"},
  };
  for (const Case& c : cases) {
    ClearFrames();
    // Constructed from the interface pointer, this is a VT_DISPATCH value with a reference of its
    // own, the form in which a script's array arrives.
    CComVariant data(c.array.p);
    VARIANT_BOOL succeeded = VARIANT_FALSE;
    EXPECT_EQ(m_memory->WriteMemory(mtProcessor, 0x0400, &data, VARIANT_FALSE, &succeeded), c.result) << c.what;
    const auto commands = Commands(c.written.empty() ? 0 : 1);
    if (c.written.empty()) {
      EXPECT_TRUE(commands.empty()) << c.what;
      EXPECT_NE(ErrorText().find(c.error), std::u16string::npos) << c.what;
      continue;
    }
    ASSERT_EQ(commands.size(), 1u) << c.what;
    EXPECT_EQ(std::vector<BYTE>(commands[0].payload.begin() + 3, commands[0].payload.begin() + 3 + c.written.size()),
              c.written)
        << c.what;
    // The count follows the "length" property, not the enumerator: three items with a length of 2
    // are sent as 2 bytes.
    EXPECT_EQ(commands[0].payload[0], c.written.size()) << c.what;
  }
}

TEST_F(MemoryAccessTest, WriteMemoryOfNothingOrOfABrokenArraySendsNothing)
{
  ClearFrames();
  CComVariant empty;
  // Starts as true so that the call has to set it to false itself. An empty value is no error but
  // S_FALSE, and the finishing event carries the same result.
  VARIANT_BOOL succeeded = VARIANT_TRUE;
  EXPECT_EQ(m_memory->WriteMemory(mtProcessor, 0, &empty, VARIANT_FALSE, &succeeded), S_FALSE);
  EXPECT_EQ(succeeded, VARIANT_FALSE);
  EXPECT_EQ(m_recorder->Finished(ptWritingMemory), S_FALSE);

  VARIANT noArray;
  VariantInit(&noArray);
  // The type announces an array although none was made. That is an invalid argument, while the
  // real array of zero elements further down gets as far as parsing and fails there with
  // E_UNEXPECTED.
  noArray.vt = VT_ARRAY | VT_UI1;
  EXPECT_EQ(m_memory->WriteMemory(mtProcessor, 0, &noArray, VARIANT_FALSE, &succeeded), E_INVALIDARG);
  EXPECT_NE(ErrorText().find(u"invalid array"), std::u16string::npos);
  CComVariant none = ByteArray({});
  EXPECT_EQ(m_memory->WriteMemory(mtProcessor, 0, &none, VARIANT_FALSE, &succeeded), E_UNEXPECTED);
  EXPECT_NE(ErrorText().find(u"Cannot correctly parse the array!"), std::u16string::npos);
  EXPECT_EQ(m_recorder->Finished(ptWritingMemory), E_UNEXPECTED);
  // Counts from the ClearFrames at the top, so it speaks for all three calls.
  EXPECT_EQ(Commands().size(), 0u);
}

TEST_F(MemoryAccessTest, FailedBlockIsSentOnceMoreThenTheWriteStops)
{
  // The reader refuses every block.
  CComVariant array = ByteArray(std::vector<BYTE>(40, 0x11));
  ClearFrames();
  // A count of -1 keeps refusing, so the second send of the block fails too and the write has to
  // give up.
  m_bus.InjectFault(5, Fault(quarn::sim::SimFault::Result, -1, 0x05));
  VARIANT_BOOL succeeded = VARIANT_TRUE;
  EXPECT_EQ(m_memory->WriteMemory(mtFlash, 0x2000, &array, VARIANT_FALSE, &succeeded), E_GENERALERROR5);
  EXPECT_EQ(succeeded, VARIANT_FALSE);
  EXPECT_NE(ErrorText().find(u"Error, writing to the reader's memory."), std::u16string::npos);
  // First attempt with three tries, then one more send: every frame carries the first block.
  auto commands = Commands(2, true);
  // A lower bound only, because the link may add retries of its own on a slow machine. Repeats are
  // asked for explicitly, since Commands would otherwise fold equal neighbours into one.
  ASSERT_GE(commands.size(), 2u);
  for (const auto& c : commands) {
    EXPECT_EQ(c.code, qcWriteFlashMemory);
    // The low address byte of the second block would be 0x10, so 0x00 in every frame shows that
    // the write never moved past the first.
    EXPECT_EQ(c.payload[2], 0x00);
  }
  EXPECT_EQ(m_recorder->Finished(ptWritingMemory), E_GENERALERROR5);

  // A reader that stays silent hears the block three times, then once more.
  m_bus.ClearFaults();
  m_bus.InjectFault(5, Fault(quarn::sim::SimFault::Silence, -1));
  ClearFrames();
  EXPECT_EQ(m_memory->WriteMemory(mtFlash, 0x2000, &array, VARIANT_FALSE, &succeeded), E_TIMEOUT);
  EXPECT_EQ(Commands(4, true).size(), 4u);

  // A block refused once goes through on its second send, and the write goes on.
  m_bus.ClearFaults();
  ClearFrames();
  m_bus.InjectFault(5, Fault(quarn::sim::SimFault::Result, 1, 0x05));
  EXPECT_EQ(m_memory->WriteMemory(mtSerialEEPROM, 0x0500, &array, VARIANT_FALSE, &succeeded), S_OK);
  // The 40 bytes make blocks of 16, 16 and 8. With the first one sent twice that is four frames,
  // and with repeats folded, as two lines further down, three.
  commands = Commands(4, true);
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(commands[0].payload, commands[1].payload);
  EXPECT_EQ(commands.back().payload[0], 40 - 32);
  EXPECT_EQ(Commands().size(), 3u);
  const auto memory = Memory();
  EXPECT_TRUE(
      std::all_of(memory.eeprom.begin() + 0x500, memory.eeprom.begin() + 0x528, [](BYTE b) { return b == 0x11; }));
}

TEST_F(MemoryAccessTest, AsynchronousWriteRunsInItsSlot)
{
  CComVariant array = ByteArray({1, 2, 3, 4});
  VARIANT_BOOL succeeded = VARIANT_FALSE;
  ASSERT_EQ(m_memory->WriteMemory(mtSerialEEPROM, 0x0300, &array, VARIANT_TRUE, &succeeded), S_OK);
  // The call returns before the write is done, so the memory may only be examined after the
  // finishing event. The wait is bounded, and running out of time gives kNotFinished, which fails
  // the comparison.
  EXPECT_EQ(m_recorder->WaitFinished(ptWritingMemory), S_OK);
  const auto memory = Memory();
  EXPECT_EQ(std::vector<BYTE>(memory.eeprom.begin() + 0x300, memory.eeprom.begin() + 0x304),
            (std::vector<BYTE>{1, 2, 3, 4}));
}

TEST_F(MemoryAccessTest, SystemAreaProperties)
{
  SetReader([](quarn::sim::CSimReader& r) {
    r.serialNumber = 123456;
    // The two codes are what the table below expects to read back as 38400 baud and "8N1".
    r.nvpBaudCode = 0x1A;
    r.nvpFrameCode = 0x08;
    r.memory.softwareConfiguration = 3;
    r.memory.extensionBoard = 32;
  });
  // The names differ in case on purpose: "serialnumber" here and "SerialNumber" in the blank-area
  // test reach the same property. The network address 5 is the one SetUp binds the reader to. An
  // unknown name is not an error but gives an empty value.
  struct Case {
    const char16_t* name;
    CComVariant value;
  } cases[] = {{u"Checksum", CComVariant(true)},
               {u"serialnumber", CComVariant(123456)},
               {u"HardwareVersion", CComVariant(BYTE{10})},
               {u"NetworkAddress", CComVariant(BYTE{5})},
               {u"HostAddress", CComVariant(BYTE{0})},
               {u"LTA", CComVariant(SHORT{1250})},
               {u"Baudrate", CComVariant(38400)},
               {u"CharacterFrame", CComVariant(u"8N1")},
               {u"FlashEraseCounterOS", CComVariant(SHORT{0})},
               {u"ExtensionBoardType", CComVariant(BYTE{32})},
               {u"SoftwareConfiguration", CComVariant(BYTE{3})},
               {u"NoSuchProperty", CComVariant()}};
  for (const Case& c : cases) {
    CComVariant value;
    EXPECT_EQ(m_memory->_GetMemoryProperty(CComBSTR(c.name), &value), S_OK);
    // The type is compared separately because VarCmp converts between number types and would
    // accept a LONG 10 for a BYTE 10. Clients see the type, so it is part of the result.
    EXPECT_EQ(value.vt, c.value.vt) << quarn::platform::Utf16ToUtf8(c.name);
    EXPECT_EQ(VarCmp(&value, const_cast<VARIANT*>(static_cast<const VARIANT*>(&c.value)), 0, 0), VARCMP_EQ)
        << quarn::platform::Utf16ToUtf8(c.name);
  }
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(m_memory->get_IsSystemAreaChecksumOk(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);

  // Starts with a value in it, to show that the refused call empties it.
  CComVariant value(1);
  EXPECT_EQ(m_memory->_GetMemoryProperty(CComBSTR(u""), &value), E_INVALIDARG);
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(ErrorText().find(u"Error, empty property name.") != std::u16string::npos, true);
}

TEST_F(MemoryAccessTest, BlankSystemAreaGivesTheDefaults)
{
  // The properties are read from these first 32 bytes. Where 0xFF is no usable setting a default
  // takes its place, as with 9600 baud, while others pass through raw: four 0xFF bytes as a signed
  // serial number are -1.
  SetMemory([](quarn::sim::SimReaderMemory& m) { std::fill(m.eeprom.begin(), m.eeprom.begin() + 32, BYTE{0xFF}); });
  struct Case {
    const char16_t* name;
    CComVariant value;
  } cases[] = {{u"Checksum", CComVariant(false)},
               {u"NetworkAddress", CComVariant(BYTE{0})},
               {u"Baudrate", CComVariant(9600)},
               {u"CharacterFrame", CComVariant(u"8N2")},
               {u"SerialNumber", CComVariant(-1)},
               {u"LTA", CComVariant(SHORT{1250})},
               {u"HardwareVersion", CComVariant(BYTE{0xFF})}};
  for (const Case& c : cases) {
    CComVariant value;
    // A wrong checksum does not fail the properties; it shows only in Checksum and
    // get_IsSystemAreaChecksumOk.
    EXPECT_EQ(m_memory->_GetMemoryProperty(CComBSTR(c.name), &value), S_OK);
    EXPECT_EQ(VarCmp(&value, const_cast<VARIANT*>(static_cast<const VARIANT*>(&c.value)), 0, 0), VARCMP_EQ)
        << quarn::platform::Utf16ToUtf8(c.name);
  }
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(m_memory->get_IsSystemAreaChecksumOk(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);

  // A failed read is the property's failure.
  m_bus.InjectFault(5, Fault(quarn::sim::SimFault::Silence, -1));
  CComVariant value;
  // These properties pass the read's error on, unlike the version properties, which turn a silent
  // reader into 0 with S_OK.
  EXPECT_EQ(m_memory->_GetMemoryProperty(CComBSTR(u"Baudrate"), &value), E_TIMEOUT);
  EXPECT_EQ(m_memory->get_IsSystemAreaChecksumOk(&ok), E_TIMEOUT);
  EXPECT_EQ(ok, VARIANT_FALSE);
}

TEST_F(MemoryAccessTest, VerifyFlashMemoryTellsAnAreaThatIsNotIntact)
{
  VARIANT_BOOL ok = VARIANT_FALSE;
  ClearFrames();
  ASSERT_EQ(m_memory->VerifyFlashMemory(faApplication, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  const auto commands = Commands(1);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].payload, std::vector<BYTE>{1});

  // Flipping one bit changes the byte whatever it held before, which is enough to spoil the
  // operating system's area.
  SetMemory([](quarn::sim::SimReaderMemory& m) { m.flash[0x2100] ^= 0x01; });
  ASSERT_EQ(m_memory->VerifyFlashMemory(faOS, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  // The application area itself is still intact, so the false below comes from the reader's answer
  // alone. Result 0x02 is a verdict on the area and leaves the call successful; only a missing
  // answer makes it fail.
  m_bus.InjectFault(5, Fault(quarn::sim::SimFault::Result, 1, 0x02));
  ASSERT_EQ(m_memory->VerifyFlashMemory(faApplication, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);

  m_bus.InjectFault(5, Fault(quarn::sim::SimFault::Silence, -1));
  EXPECT_EQ(m_memory->VerifyFlashMemory(faApplication, &ok), E_TIMEOUT);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_NE(ErrorText().find(u"Error while verifying the flash memory."), std::u16string::npos);
}

TEST_F(MemoryAccessTest, AVerifyAnsweredBusyWaitsForTheVerdictAndIsNeverTakenAsIntact)
{
  SetMemory([](quarn::sim::SimReaderMemory& m) { m.flash[0x8100] ^= 0x01; });
  // Busy for a moment: the verdict of the poll counts.
  SetReader([](quarn::sim::CSimReader& r) { r.SetCommandBusyTime(qcVerifyFlashMemory, 1500); });
  // Preset to the opposite of the expected verdict, so that a busy answer that leaves it alone
  // would be noticed.
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(m_memory->VerifyFlashMemory(faApplication, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(m_memory->VerifyFlashMemory(faOS, &ok), S_OK);
  // The untouched area gives true after the same busy time, so the false above was the polled
  // verdict and not a fallback for being busy.
  EXPECT_EQ(ok, VARIANT_TRUE);
  // Busy beyond the wait: a failure, not an intact area.
  SetReader([](quarn::sim::CSimReader& r) { r.SetCommandBusyTime(qcVerifyFlashMemory, 600000); });
  ok = VARIANT_TRUE;
  EXPECT_EQ(m_memory->VerifyFlashMemory(faOS, &ok), E_TIMEOUT);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_NE(ErrorText().find(u"Error while verifying the flash memory."), std::u16string::npos);
}

}  // namespace
