// The parameter record: decoding the reader's answer, values and their range, writing for a
// value that was not read, saving and refreshing against a simulated reader, the value as
// text and the XML element.
#include "ParameterTestSupport.h"

#include <cmath>

using namespace quarn::test;

namespace {

// A record made from a raw GetNVP answer (the data start at frame byte 5, behind the command
// and result bytes).
CComPtr<IParameter> Decoded(std::vector<BYTE> data, LONG flags = 0, HRESULT expected = S_OK)
{
  // The third byte counts the command and result bytes as well as the data: seven data bytes give
  // 9 there and a frame of 13 bytes in all.
  std::vector<BYTE> frame = {5, 0xFB, static_cast<BYTE>(data.size() + 2), 0x9C, 0};
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(0);  // checksum (not read)
  // The new object is held only by a raw pointer until the smart pointer below takes its
  // reference. From then on the returned pointer owns the record.
  CComObject<CParameter>* object = nullptr;
  EXPECT_EQ(CComObject<CParameter>::CreateInstance(&object), S_OK);
  CComPtr<IParameter> parameter(static_cast<IParameter*>(object));
  // The size passed includes the checksum byte. A result other than the expected one is recorded
  // as a test failure, but the record is still returned, so failing cases can call this without
  // using what comes back.
  EXPECT_EQ(parameter->_Decode(frame.data(), static_cast<INT>(frame.size()), flags), expected);
  return parameter;
}

// Takes the getter as a member pointer, so value, minimum, maximum and default share one path. The
// variant is converted to VT_I4 because numbers arrive as VT_UI1, VT_UI2 or VT_I4 depending on
// their size. Unsigned expectations therefore need a cast at the caller.
LONG Long(IParameter* p, HRESULT (IParameter::*getter)(VARIANT*))
{
  CComVariant v;
  EXPECT_EQ((p->*getter)(&v), S_OK);
  CComVariant n;
  EXPECT_EQ(VariantChangeType(&n, &v, 0, VT_I4), S_OK);
  return n.lVal;
}

// Only VARIANT_TRUE (-1) counts as set; a getter that answered 1 would read as false here.
bool Flag(IParameter* p, HRESULT (IParameter::*getter)(VARIANT_BOOL*))
{
  VARIANT_BOOL b = VARIANT_FALSE;
  EXPECT_EQ((p->*getter)(&b), S_OK);
  return b == VARIANT_TRUE;
}

TEST(ParameterRecordTest, DecodesTheReadersAnswer)
{
  // The data are number, size and an attribute byte, then the value, low byte first. With 0x80 in
  // the attribute byte, minimum, maximum and default come before the value, each in the
  // parameter's size. The ranged word reads 10, 0x059F = 1439, 20 and 3, and its value 3 is raised
  // to the minimum 10.
  struct Case {
    const char* name;
    std::vector<BYTE> data;
    // The type sits in the low two bits of the attribute byte: 0x90 and 0x80 leave 0, an unsigned
    // number, 0x01 gives bit flags, and 0x02, used further down, gives text.
    LONG type;
    SHORT size;
    // The variant type follows the size: one byte gives VT_UI1, two give VT_UI2, and three or four
    // both give VT_I4.
    VARTYPE vt;
    DWORD value, min, max, def;
    // Expected to be true for just those rows whose attribute byte has 0x80 set, which are the
    // rows that carry a range.
    bool additional;
  } cases[] = {
      // Range follows; the value above the maximum is clamped.
      {"ranged byte", {13, 1, 0x90, 1, 60, 5, 90}, ntUnsignedNumber, 1, VT_UI1, 60, 1, 60, 5, true},
      // Without a range: 0 to the size's maximum, the default is the value.
      {"bit flags, two bytes", {16, 2, 0x01, 0x34, 0x12}, ntBitflags, 2, VT_UI2, 0x1234, 0, 0xFFFF, 0x1234, false},
      {"ranged word below its minimum",
       {15, 2, 0x80, 10, 0, 0x9F, 5, 20, 0, 3, 0},
       ntUnsignedNumber,
       2,
       VT_UI2,
       10,
       10,
       1439,
       20,
       true},
      {"ranged long",
       {21, 4, 0x80, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 7, 0, 0, 0, 0x34, 0x12, 0, 0},
       ntUnsignedNumber,
       4,
       VT_I4,
       0x1234,
       0,
       0xFFFF,
       7,
       true},
      {"three bytes", {22, 3, 0x00, 1, 2, 3}, ntUnsignedNumber, 3, VT_I4, 0x030201, 0, 0xFFFFFF, 0x030201, false},
      // Bytes beyond the answer read as zero.
      {"cut off", {15, 2, 0x00, 7}, ntUnsignedNumber, 2, VT_UI2, 7, 0, 0xFFFF, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IParameter> p = Decoded(c.data);
    ENVPType type = ntUnknown;
    SHORT size = 0;
    EXPECT_EQ(p->get_Type(&type), S_OK);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(p->get_Size(&size), S_OK);
    EXPECT_EQ(size, c.size);
    CComVariant value;
    EXPECT_EQ(p->get_Value(&value), S_OK);
    EXPECT_EQ(value.vt, c.vt);
    // Long returns a signed number, so the cast brings it back to the unsigned form of the table.
    EXPECT_EQ(static_cast<DWORD>(Long(p, &IParameter::get_Value)), c.value);
    EXPECT_EQ(static_cast<DWORD>(Long(p, &IParameter::get_Min)), c.min);
    EXPECT_EQ(static_cast<DWORD>(Long(p, &IParameter::get_Max)), c.max);
    EXPECT_EQ(static_cast<DWORD>(Long(p, &IParameter::get_Default)), c.def);
    EXPECT_EQ(Flag(p, &IParameter::get_AdditionalInfoPresent), c.additional);
    // Decoding never marks the record as modified here, not even in the rows where clamping
    // changed the value, such as 90 to 60.
    EXPECT_FALSE(Flag(p, &IParameter::get_IsModified));
  }

  // The bits 0x08, 0x20 and 0x40 beside the range bit must switch on read-only, installer and
  // reset required, while the user flag stays off.
  CComPtr<IParameter> p = Decoded({13, 1, 0x80 | 0x08 | 0x20 | 0x40, 1, 60, 5, 9});
  EXPECT_TRUE(Flag(p, &IParameter::get_IsReadOnly));
  EXPECT_FALSE(Flag(p, &IParameter::get_CanBeChangedByUser));
  EXPECT_TRUE(Flag(p, &IParameter::get_CanBeChangedByInstaller));
  EXPECT_TRUE(Flag(p, &IParameter::get_IsResetRequired));
  EXPECT_FALSE(Flag(p, &IParameter::get_IsPassword));
  // Password comes from the flags handed to _Decode, not from the reader's attribute byte, which
  // is 0 in both calls. Flags of -1 do not mean password, although every bit is set in them.
  EXPECT_TRUE(Flag(Decoded({21, 1, 0, 4}, 3), &IParameter::get_IsPassword));
  EXPECT_FALSE(Flag(Decoded({21, 1, 0, 4}, -1), &IParameter::get_IsPassword));
}

TEST(ParameterRecordTest, TextEndsAtAZeroOrFFByte)
{
  std::vector<BYTE> data = {38, 16, 0x02, 'G', 'a', 't', 'e', ' ', 'A'};
  // Fills the field up to its declared 16 bytes: six characters and ten bytes of 0xFF. None of the
  // fill may show up in the value.
  data.insert(data.end(), 10, 0xFF);
  CComVariant value;
  EXPECT_EQ(Decoded(data)->get_Value(&value), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(value.bstrVal), u"Gate A");
  // Characters are the bytes' code points.
  CComVariant latin;
  // The zero ends the text, so the x behind it is dropped although it lies within the declared
  // three bytes.
  EXPECT_EQ(Decoded({38, 3, 0x02, 0xE9, 0, 'x'})->get_Value(&latin), S_OK);
  EXPECT_EQ(std::u16string(latin.bstrVal), u"\u00e9");
}

TEST(ParameterRecordTest, UnsupportedAnswersFail)
{
  // Twelve bytes follow the attribute byte, enough for four numbers of three bytes, so the failure
  // is not for want of data. Without a range, three bytes do decode, as the table above shows.
  Decoded({13, 3, 0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0, E_FAIL);  // range with three bytes
  Decoded({13, 1, 0x03, 1}, 0, E_FAIL);                                      // type 3
  CComObject<CParameter>* object = nullptr;
  ASSERT_EQ(CComObject<CParameter>::CreateInstance(&object), S_OK);
  CComPtr<IParameter> empty(static_cast<IParameter*>(object));
  EXPECT_EQ(empty->_Decode(nullptr, 10, 0), E_POINTER);
}

TEST(ParameterRecordTest, AnEmptyRecordAnswersOnlyItsDescription)
{
  CComObject<CParameter>* object = nullptr;
  ASSERT_EQ(CComObject<CParameter>::CreateInstance(&object), S_OK);
  CComPtr<IParameter> p(static_cast<IParameter*>(object));
  // Starts with a real number so that the check below proves the getter overwrites its output even
  // when it fails. The flag further down starts as VARIANT_TRUE for the same reason.
  ENVP number = nvpDoorOpenTime;
  EXPECT_EQ(p->get_Number(&number), E_UNEXPECTED);
  EXPECT_EQ(number, nvpUnknown);
  CComVariant value;
  EXPECT_EQ(p->get_Value(&value), E_UNEXPECTED);
  VARIANT_BOOL flag = VARIANT_TRUE;
  EXPECT_EQ(p->get_IsModified(&flag), E_UNEXPECTED);
  EXPECT_EQ(flag, VARIANT_FALSE);
  EXPECT_EQ(p->Save(VARIANT_FALSE, nullptr), E_UNEXPECTED);
  CComBSTR text;
  EXPECT_EQ(p->get_ValueDescription(&text), E_UNEXPECTED);
  EXPECT_EQ(p->get_Description(&text), S_OK);
  EXPECT_EQ(text.Length(), 0u);
  // The null pointer is reported ahead of the missing content: E_POINTER, not the E_UNEXPECTED an
  // empty record otherwise gives.
  EXPECT_EQ(p->get_Number(nullptr), E_POINTER);
}

TEST(ParameterRecordTest, ValueWithinTheRangeAndTheSize)
{
  CComPtr<IParameter> p = Decoded({13, 1, 0x90, 1, 60, 5, 60});
  // The range read with the parameter is 1 to 60, so 70 and 0 fall just outside on either side.
  // Unlike decoding, put_Value refuses such a value and does not clamp it.
  EXPECT_EQ(p->put_Value(CComVariant(70)), E_INVALIDARG);
  EXPECT_EQ(p->put_Value(CComVariant(0)), E_INVALIDARG);
  // Writing the value the record already holds succeeds without marking it as modified, which is
  // what later lets Save skip the send.
  EXPECT_EQ(p->put_Value(CComVariant(60)), S_OK);
  EXPECT_FALSE(Flag(p, &IParameter::get_IsModified));
  // Text that spells a number is converted. Text that does not is refused below, and the 30 set
  // here must survive that.
  EXPECT_EQ(p->put_Value(CComVariant(u"30")), S_OK);
  EXPECT_TRUE(Flag(p, &IParameter::get_IsModified));
  EXPECT_EQ(Long(p, &IParameter::get_Value), 30);
  EXPECT_EQ(p->put_Value(CComVariant(u"many")), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Long(p, &IParameter::get_Value), 30);

  // Without a range a value must still fit the bytes it is sent in; bit flags likewise.
  CComPtr<IParameter> flags = Decoded({16, 1, 0x01, 0});
  // This parameter has one byte: 0x1FF would need two, while 0xFF just fits.
  EXPECT_EQ(flags->put_Value(CComVariant(0x1FF)), E_INVALIDARG);
  EXPECT_EQ(flags->put_Value(CComVariant(0xFF)), S_OK);
  CComPtr<IParameter> wide = Decoded({21, 4, 0x00, 0, 0, 0, 0});
  // In four bytes -1 is 0xFFFFFFFF, which fits, and since such values travel as VT_I4 it reads
  // back as -1.
  EXPECT_EQ(wide->put_Value(CComVariant(-1)), S_OK);
  EXPECT_EQ(Long(wide, &IParameter::get_Value), -1);

  CComPtr<IParameter> text = Decoded({38, 4, 0x02, 'a'});
  EXPECT_EQ(text->put_Value(CComVariant(u"a")), S_OK);
  EXPECT_FALSE(Flag(text, &IParameter::get_IsModified));
  // A text parameter converts in the other direction: the number 12 is kept as the characters
  // "12".
  EXPECT_EQ(text->put_Value(CComVariant(12)), S_OK);
  CComVariant value;
  EXPECT_EQ(text->get_Value(&value), S_OK);
  EXPECT_EQ(std::u16string(value.bstrVal), u"12");
}

TEST(ParameterRecordTest, TimeMarkersAreTimesOfDay)
{
  // The value bytes 0x86, 1 are 0x0186 = 390 minutes, or 6 hours and 30. Number 15 in the table
  // above has the same size and maximum, yet its value stays a plain VT_UI2.
  CComPtr<IParameter> p = Decoded({35, 2, 0x80, 0, 0, 0x9F, 5, 0, 0, 0x86, 1});  // 390 minutes
  CComVariant value;
  ASSERT_EQ(p->get_Value(&value), S_OK);
  ASSERT_EQ(value.vt, VT_DATE);
  EXPECT_NEAR(value.date, 36892.0 + 390.0 / 1440.0, 1e-9);  // 2001-01-01 06:30
  // A date or a double sets the time of day; the day is ignored.
  CComVariant later;
  later.vt = VT_DATE;
  // 22:15 is minute 1335. It comes back on the fixed day 36892, not on day 40000.
  later.date = 40000.0 + (22 * 60 + 15) / 1440.0;
  EXPECT_EQ(p->put_Value(later), S_OK);
  CComVariant again;
  ASSERT_EQ(p->get_Value(&again), S_OK);
  EXPECT_NEAR(again.date, 36892.0 + (22 * 60 + 15) / 1440.0, 1e-9);
}

TEST(ParameterRecordTest, InitFillsARecordForWriting)
{
  struct Case {
    CComVariant value;
    // The size follows the type of the variant, not the magnitude: 7 takes four bytes as an int
    // and one as a BYTE. A date is reduced to minutes of the day in two bytes, so the half day in
    // 36892.5 becomes 720.
    SHORT size;
    LONG number;
  } cases[] = {
      {CComVariant(7), 4, 7},
      {CComVariant(static_cast<BYTE>(7)), 1, 7},
      {CComVariant(static_cast<SHORT>(300)), 2, 300},
      {CComVariant(36892.5, VT_DATE), 2, 720},
  };
  for (const Case& c : cases) {
    CComObject<CParameter>* object = nullptr;
    ASSERT_EQ(CComObject<CParameter>::CreateInstance(&object), S_OK);
    CComPtr<IParameter> p(static_cast<IParameter*>(object));
    ASSERT_EQ(p->_Init(nvpDoorOpenTime, ntUnsignedNumber, c.value, VARIANT_FALSE, 0), S_OK);
    SHORT size = 0;
    p->get_Size(&size);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(Long(p, &IParameter::get_Value), c.number);
    // A record filled for writing starts out modified, so that Save sends it without a put_Value
    // first.
    EXPECT_TRUE(Flag(p, &IParameter::get_IsModified));
    EXPECT_TRUE(Flag(p, &IParameter::get_CanBeChangedByUser));
  }
  CComObject<CParameter>* object = nullptr;
  ASSERT_EQ(CComObject<CParameter>::CreateInstance(&object), S_OK);
  CComPtr<IParameter> p(static_cast<IParameter*>(object));
  EXPECT_EQ(p->_Init(nvpDoorOpenTime, static_cast<ENVPType>(3), CComVariant(1), VARIANT_FALSE, 0), E_FAIL);
  EXPECT_EQ(p->get_Number(nullptr), E_POINTER);
  EXPECT_EQ(p->_Init(nvpDoorOpenTime, ntUnsignedNumber, CComVariant(u"x"), VARIANT_FALSE, 0), DISP_E_TYPEMISMATCH);
  // A read-only argument of TRUE makes the record read-only; 1 makes it neither read-only
  // nor modified.
  ASSERT_EQ(p->_Init(nvpDeviceName, ntString, CComVariant(u"Hall"), VARIANT_TRUE, 1), S_OK);
  EXPECT_TRUE(Flag(p, &IParameter::get_IsReadOnly));
  EXPECT_FALSE(Flag(p, &IParameter::get_IsModified));
  // The last argument holds the descriptor flags, as in _Decode; 1 is enough to make the parameter
  // a password.
  EXPECT_TRUE(Flag(p, &IParameter::get_IsPassword));
  SHORT size = 0;
  p->get_Size(&size);
  // For text the size is the number of characters given, four for "Hall", since no reader has told
  // the record its field length.
  EXPECT_EQ(size, 4);
  ASSERT_EQ(p->_Init(nvpDeviceName, ntString, CComVariant(u"Hall"), static_cast<VARIANT_BOOL>(1), 0), S_OK);
  EXPECT_FALSE(Flag(p, &IParameter::get_IsReadOnly));
  EXPECT_FALSE(Flag(p, &IParameter::get_IsModified));
}

// ---- against a simulated reader -------------------------------------------------------------------

TEST_F(ParameterTest, ReadsChangesAndSavesAParameter)
{
  // The simulator has to be changed before Find, because Find takes the value over at once. 7
  // differs from the default 5, so the two cannot be mistaken for each other below.
  SetReader([](quarn::sim::CSimReader& r) { r.parameters.SetValue(13, 7); });
  CComPtr<IParameter> door = Find(nvpDoorOpenTime);
  ASSERT_TRUE(door);
  ENVP number = nvpUnknown;
  EXPECT_EQ(door->get_Number(&number), S_OK);
  EXPECT_EQ(number, nvpDoorOpenTime);
  EXPECT_EQ(Long(door, &IParameter::get_Value), 7);
  EXPECT_EQ(Long(door, &IParameter::get_Min), 1);
  EXPECT_EQ(Long(door, &IParameter::get_Max), 60);
  EXPECT_EQ(Long(door, &IParameter::get_Default), 5);
  EXPECT_TRUE(Flag(door, &IParameter::get_CanBeChangedByUser));

  // Nothing changed: nothing is sent.
  ClearFrames();
  VARIANT_BOOL saved = VARIANT_TRUE;
  EXPECT_EQ(door->Save(VARIANT_FALSE, &saved), S_FALSE);
  EXPECT_EQ(saved, VARIANT_FALSE);
  EXPECT_TRUE(Commands().empty());

  ASSERT_EQ(door->put_Value(CComVariant(12)), S_OK);
  EXPECT_EQ(door->Save(VARIANT_FALSE, &saved), S_OK);
  EXPECT_EQ(saved, VARIANT_TRUE);
  auto sent = Commands(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, qcSetNVP);
  // The payload is the parameter number followed by the value in its own size, here one byte; no
  // size byte is sent.
  EXPECT_EQ(sent[0].payload, (std::vector<BYTE>{13, 12}));
  DWORD stored = 0;
  SetReader([&](quarn::sim::CSimReader& r) { stored = r.parameters.Value(13); });
  EXPECT_EQ(stored, 12u);
  // Saving leaves the record modified: a second Save sends again.
  EXPECT_TRUE(Flag(door, &IParameter::get_IsModified));
  // The result pointer may be null. This is the second of the two saves counted at the end; the
  // one that answered S_FALSE was not announced.
  EXPECT_EQ(door->Save(VARIANT_FALSE, nullptr), S_OK);
  // A fresh read gives the stored value.
  EXPECT_EQ(Long(Find(nvpDoorOpenTime), &IParameter::get_Value), 12);
  // The database announced each save.
  EXPECT_EQ(m_sink->Count(DISPID_OnProcessInfo, ptParameterdatabaseChange, sptItemModified), 2);
}

TEST_F(ParameterTest, SaveWithRfidOffSwitchesItBackAndReportsRefusals)
{
  CComPtr<IParameter> door = Find(nvpDoorOpenTime);
  ASSERT_EQ(door->put_Value(CComVariant(20)), S_OK);
  ClearFrames();
  // VARIANT_TRUE puts the write between two RFID mode commands, so three commands are expected
  // where a plain save sends one.
  EXPECT_EQ(door->Save(VARIANT_TRUE, nullptr), S_OK);
  auto sent = Commands(3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].code, qcSetRFIDInterfaceMode);
  EXPECT_EQ(sent[1].code, qcSetNVP);
  EXPECT_EQ(sent[2].code, qcSetRFIDInterfaceMode);

  // The reader refuses the value: the error is reported and RFID is on again.
  SetReader([](quarn::sim::CSimReader& r) { r.parameters.table[13].maximum = 10; });
  ClearFrames();
  VARIANT_BOOL saved = VARIANT_TRUE;
  // The record still has its old maximum of 60 and is still modified from the first save, so 20 is
  // sent again and the refusal comes from the reader itself, whose limit is now 10.
  EXPECT_EQ(door->Save(VARIANT_TRUE, &saved), static_cast<HRESULT>(0x80040203));
  EXPECT_EQ(saved, VARIANT_FALSE);
  CComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  CComBSTR description;
  info->GetDescription(&description);
  EXPECT_NE(description.view().find(u"Error while saving the parameter."), std::u16string_view::npos);
  sent = Commands(3);
  // The closing mode command must follow a refused write too; otherwise the reader would be left
  // with RFID off.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].code, qcSetRFIDInterfaceMode);
  VARIANT_BOOL enabled = VARIANT_FALSE;
  EXPECT_EQ(m_reader->get_EnableRFID(&enabled), S_OK);
  EXPECT_EQ(enabled, VARIANT_TRUE);

  // A read-only parameter is never sent.
  CComPtr<IParameter> board = Find(nvpExtensionBoardType);
  ClearFrames();
  EXPECT_EQ(board->Save(VARIANT_FALSE, nullptr), S_FALSE);
  EXPECT_TRUE(Commands().empty());
}

TEST_F(ParameterTest, SavedNameIsTheReadersName)
{
  CComPtr<IParameter> name = Find(nvpDeviceName);
  CComVariant value;
  ASSERT_EQ(name->get_Value(&value), S_OK);
  EXPECT_EQ(std::u16string(value.bstrVal), u"Reader 5");
  ASSERT_EQ(name->put_Value(CComVariant(u"Front door")), S_OK);
  // The counterpart of put_Name on the reader object: here the change starts at the parameter, and
  // both the reader and the reader object must end up with it.
  ASSERT_EQ(name->Save(VARIANT_FALSE, nullptr), S_OK);
  std::string stored;
  SetReader([&](quarn::sim::CSimReader& r) { stored = r.name; });
  EXPECT_EQ(stored, "Front door");
  // The reader object learnt the name without asking.
  ClearFrames();
  CComBSTR readerName;
  EXPECT_EQ(m_reader->get_Name(&readerName), S_OK);
  EXPECT_EQ(readerName.view(), u"Front door");
  EXPECT_TRUE(Commands().empty());
}

TEST_F(ParameterTest, InitWritesAllItsBytes)
{
  CComObject<CParameter>* object = nullptr;
  ASSERT_EQ(CComObject<CParameter>::CreateInstance(&object), S_OK);
  CComPtr<IParameter> p(static_cast<IParameter*>(object));
  CComPtr<_IInitialize> init;
  // Records from Find come ready to save. This one is made by hand, so it is given its network and
  // reader through _IInitialize before Save can send anything.
  ASSERT_EQ(p->QueryInterface(IID__IInitialize, reinterpret_cast<void**>(&init)), S_OK);
  ASSERT_EQ(init->_Initialize(m_network, m_reader, 0), S_OK);
  ASSERT_EQ(p->_Init(static_cast<ENVP>(22), ntUnsignedNumber, CComVariant(0x030201), VARIANT_FALSE, 1), S_OK);
  ClearFrames();
  ASSERT_EQ(p->Save(VARIANT_FALSE, nullptr), S_OK);
  auto sent = Commands(1);
  ASSERT_EQ(sent.size(), 1u);
  // The int variant makes the record four bytes wide, so 0x030201 goes out low byte first as 1, 2,
  // 3 and a closing 0, even though three bytes would hold it.
  EXPECT_EQ(sent[0].payload, (std::vector<BYTE>{22, 1, 2, 3, 0}));
}

TEST_F(ParameterTest, RefreshReadsAgain)
{
  CComPtr<IParameter> door = Find(nvpDoorOpenTime);
  // Leaves an unsaved 9 in the record. Refresh must replace it with the reader's 33, so local
  // changes are lost.
  ASSERT_EQ(door->put_Value(CComVariant(9)), S_OK);
  SetReader([](quarn::sim::CSimReader& r) { r.parameters.SetValue(13, 33); });
  EXPECT_EQ(door->Refresh(), S_OK);
  EXPECT_EQ(Long(door, &IParameter::get_Value), 33);
  EXPECT_TRUE(Flag(door, &IParameter::get_IsModified));  // left as it was
  // A parameter the reader no longer has: S_FALSE, the record unchanged.
  SetReader([](quarn::sim::CSimReader& r) { r.parameters.table.erase(13); });
  EXPECT_EQ(door->Refresh(), S_FALSE);
  EXPECT_EQ(Long(door, &IParameter::get_Value), 33);
}

TEST_F(ParameterTest, DescriptionsComeFromTheTable)
{
  CComPtr<IParameter> door = Find(nvpDoorOpenTime);
  CComBSTR text;
  EXPECT_EQ(door->get_Description(&text), S_OK);
  EXPECT_EQ(text.view(), u"Door open time, in seconds");
  // The getter writes a new string over the pointer, so the old one is freed first or it would
  // leak.
  text.Empty();
  EXPECT_EQ(door->GetDescription(VARIANT_FALSE, &text), S_OK);
  EXPECT_EQ(text.view(), u"Door open");
  // Texts of the registry when the module has none.
  text.Empty();
  EXPECT_EQ(Find(nvpLockType)->get_Description(&text), S_OK);
  EXPECT_EQ(text.view(), u"Lock type");
}

TEST_F(ParameterTest, ValueDescriptions)
{
  struct Case {
    LONG number;
    DWORD value;
    const char16_t* text;
  } cases[] = {
      {37, 5, u"Monday, Wednesday"},  // bit flags: the named bits joined
      {37, 0, u"None"},
      {37, 0x40, u"64"},  // a bit named by a text the module lacks: its number
      {10, 1, u"Mode 1"},
      {10, 5, u"Mode 5"},  // no named value 5: text 2969 - 1 + 5
      {10, 6, u"6"},       // nor a text for it
      {13, 5, u"5"},
      {46, 0x2A, u"19200"},
      {46, 0x3A, u"9600"},
      {46, 0x01, u"?"},
      {11, 0, u"Not logged on"},
      {35, 390, u"06:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number * 1000 + static_cast<LONG>(c.value));
    // The value is set in the simulator and then read by a new Find, so each description is made
    // from a decoded answer. For 37 the value 5 is bits 0 and 2, hence two days. For 10 the value
    // 5 leads to text 2969 - 1 + 5 = 2973.
    SetReader([&](quarn::sim::CSimReader& r) {
      // The simulator keeps parameter 46 apart from its parameter table, so its code has to be set
      // in a field of its own.
      if (c.number == 46)
        r.nvpBaudCode = static_cast<BYTE>(c.value);
      else
        r.parameters.SetValue(static_cast<BYTE>(c.number), c.value);
    });
    CComBSTR text;
    EXPECT_EQ(Find(c.number)->get_ValueDescription(&text), S_OK);
    EXPECT_EQ(text.view(), c.text);
  }
  // Password parameters are masked, whatever their value.
  SetReader([](quarn::sim::CSimReader& r) { r.parameters.SetValue(22, 1234); });
  CComBSTR text;
  // The mask does not follow the length of the value: it is longer than the four digits of 1234.
  EXPECT_EQ(Find(22)->get_ValueDescription(&text), S_OK);
  EXPECT_EQ(text.view(), u"*********");
}

TEST_F(ParameterTest, ElementMasksPasswordsAndParsesItsValue)
{
  SetReader([](quarn::sim::CSimReader& r) { r.parameters.SetValue(21, 4711); });
  CComPtr<IDispatch> element;
  ASSERT_EQ(Find(21)->get_XMLDomElement(&element), S_OK);
  CComPtr<IXMLDOMNode> node;
  ASSERT_EQ(element->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(&node)), S_OK);
  CComBSTR xml;
  node->get_xml(&xml);
  // Default is masked along with Value because a parameter read without a range takes its value as
  // the default, so a plain Default would show 4711. The maximum of the four-byte number,
  // 0xFFFFFFFF, is written as a signed -1.
  EXPECT_EQ(
      xml.view(),
      u"<Parameter><Number>21</Number><Type>0</Type><Description>PIN keypad alarm code</Description>"
      u"<Min>0</Min><Max>-1</Max><Default>***********</Default><Value>***********</Value><IsReadOnly>0</IsReadOnly>"
      u"<IsPassword>1</IsPassword><CanBeChangedByUser>1</CanBeChangedByUser>"
      u"<CanBeChangedByInstaller>1</CanBeChangedByInstaller><IsResetRequired>0</IsResetRequired>"
      u"<AdditionalInfoPresent>0</AdditionalInfoPresent></Parameter>");

  // Parsing applies the value of the same number only, and does not save.
  CComPtr<IParameter> door = Find(nvpDoorOpenTime);
  CComPtr<IDispatch> own;
  ASSERT_EQ(door->get_XMLDomElement(&own), S_OK);
  CComPtr<IXMLDOMElement> ownElement;
  ASSERT_EQ(own->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&ownElement)), S_OK);
  CComPtr<IXMLDOMNode> value;
  ASSERT_EQ(ownElement->selectSingleNode(CComBSTR(u"Value"), &value), S_OK);
  // Changes the element that own refers to, since both pointers stand for the same node. 42 lies
  // within the door parameter's range of 1 to 60.
  value->put_text(CComBSTR(u"42"));
  ClearFrames();
  EXPECT_EQ(door->put_XMLDomElement(own), S_OK);
  EXPECT_EQ(Long(door, &IParameter::get_Value), 42);
  EXPECT_TRUE(Commands().empty());
  CComPtr<IParameter> other = Find(14);
  // The element carries number 13 and this record is 14. The mismatch is no error, so a caller
  // cannot tell from S_OK that the value was applied.
  EXPECT_EQ(other->put_XMLDomElement(own), S_OK);  // another number: unchanged
  EXPECT_EQ(Long(other, &IParameter::get_Value), 10);
}

}  // namespace
