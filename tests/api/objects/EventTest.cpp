// The event record: decoding of a reader's answer, the fields of every data type, the
// descriptions in both forms with the English language module, and the event's XML element.
#include "Event.h"

#include "LanguageLibrary.h"
#include "QR9Message.h"

#include "ObjectTestSupport.h"

#include "platform/base/Text.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using quarn::test::kEpoch;
using quarn::test::ReadFile;
using quarn::test::Utf8;

// Record bytes: time, ID, data type and the data bytes from offset 5 on.
std::vector<BYTE> Record(DWORD time, BYTE id, BYTE dataType, std::vector<BYTE> data = {}, std::vector<BYTE> tail = {})
{
  // The fixed part is 12 bytes: the time in bytes 0 to 3 with the low byte first, the ID in byte
  // 4, data in bytes 5 to 10, the data type in byte 11. A time of 86400 (0x00015180) is stored as
  // 80 51 01 00.
  std::vector<BYTE> r(12, 0);
  for (int i = 0; i < 4; ++i)
    r[static_cast<std::size_t>(i)] = static_cast<BYTE>(time >> (8 * i));
  r[4] = id;
  // Room for six data bytes: a longer vector is cut before the type byte, a shorter one leaves
  // zeros behind it.
  for (std::size_t i = 0; i < data.size() && 5 + i < 11; ++i)
    r[5 + i] = data[i];
  r[11] = dataType;
  // The tail begins at offset 12, directly behind the type byte.
  r.insert(r.end(), tail.begin(), tail.end());
  return r;
}

// Builds a user record: the card ID fills five data bytes, low byte first, and the sixth holds the
// card type in its low half and the user level in its high half, so 0xA1 is type 1 and level 10.
// The name's length is passed apart from the name so that a test can claim a length that does not
// fit the text.
std::vector<BYTE> UserRecord(BYTE id, std::uint64_t cardID, BYTE typeAndLevel, const std::string& name, BYTE nameLength)
{
  std::vector<BYTE> data;
  for (int i = 0; i < 5; ++i)
    data.push_back(static_cast<BYTE>(cardID >> (8 * i)));
  data.push_back(typeAndLevel);
  std::vector<BYTE> tail{nameLength};
  tail.insert(tail.end(), name.begin(), name.end());
  return Record(0, id, edUser, data, tail);
}

class EventTest : public ::testing::Test {
protected:
  // Gives each test its own registry directory below a fresh temporary folder, so that no setting
  // carries over from one test to the next.
  void SetUp() override
  {
    char dir[] = "/tmp/quarn-event-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    quarn::platform::SetRegistryDirectory(m_dir);
    quarn::test::RegisterProgId(CLSID_Event, u"QuarnAPI.Event.1");
  }
  void TearDown() override
  {
    // The workers have to end first, because the steps after this take away the language library,
    // the registry directory and the folder.
    EXPECT_TRUE(quarn::test::WaitForApiWorkers());
    FreeLanguageLibrary();
    SetErrorInfo(0, nullptr);
    // Points the registry at a path that does not exist before the folder goes, so that nothing
    // later reads or writes the removed one.
    quarn::platform::SetRegistryDirectory(m_dir + "/gone");
    std::filesystem::remove_all(m_dir);
  }

  // Puts the English texts where the registry settings lead: LanguagePath plus a folder named
  // after LanguageID, here lang/Quarn_0409 for 0x0409. A failed ASSERT leaves only this helper,
  // not the test that called it. Tests that need descriptions call it before they ask for one.
  void LoadEnglish()
  {
    const std::filesystem::path source = std::filesystem::path(QUARN_FIXTURES_DIR) / ".." / ".." / "lang" / "0409";
    const std::filesystem::path folder = std::filesystem::path(m_dir) / "lang" / "Quarn_0409";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(source / "strings.txt", folder / "strings.txt");
    CRegistry key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(u"LanguagePath", quarn::platform::Utf8ToUtf16(m_dir + "/lang/").c_str()), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORD(u"LanguageID", 0x0409), ERROR_SUCCESS);
    ASSERT_TRUE(LoadLanguageLibrary());
  }

  // An event decoded from a reader's answer frame that carries the record.
  static CComPtr<IEvent> Decoded(const std::vector<BYTE>& record)
  {
    // The second byte completes the first to 0x100 (5 + 0xFB), and the length byte is the record's
    // size plus 2, so 14 for a record without a tail.
    std::vector<BYTE> frame{5, 0xFB, static_cast<BYTE>(2 + record.size()), 0x98, 0};
    frame.insert(frame.end(), record.begin(), record.end());
    // The checksum is taken over the header and the record, so it has to be appended before the
    // buffer is filled up.
    frame.push_back(QR9Checksum(frame.data(), frame.size()));
    frame.resize(QR9_FRAME_BUFFER_SIZE, 0xEE);  // stale bytes behind the answer
    CComObject<CEvent>* object = nullptr;
    EXPECT_EQ(CComObject<CEvent>::CreateInstance(&object), S_OK);
    // The smart pointer takes the reference that keeps the new object alive; the raw pointer is
    // not used after this.
    CComPtr<IEvent> event(object);
    CComPtr<_IDecode> decode;
    EXPECT_EQ(event->QueryInterface(IID__IDecode, reinterpret_cast<void**>(&decode)), S_OK);
    // The frame without its checksum.
    EXPECT_EQ(decode->_DecodeBytes(frame.data(), static_cast<LONG>(5 + record.size())), S_OK);
    return event;
  }

  static std::string Description(IEvent* event, VARIANT_BOOL html = VARIANT_FALSE)
  {
    CComBSTR text;
    EXPECT_EQ(event->GetDescription(html, &text), S_OK);
    return Utf8(text);
  }

  // Takes the element as the plain IDispatch that the event hands out and asks it for the node
  // interface, whose XML text can be compared.
  static std::string Xml(IDispatch* element)
  {
    CComPtr<IXMLDOMNode> node;
    EXPECT_EQ(S_OK, element->QueryInterface(quarn::com::iid_v<IXMLDOMNode>, reinterpret_cast<void**>(&node)));
    CComBSTR xml;
    node->get_xml(&xml);
    return Utf8(xml);
  }

  std::string m_dir;
};

// Each row goes through the whole decoding and is then read back through the interface. The IDs
// cover the classes: 0 and 1 are security, 65, 70 and 76 configuration, 144 status, 192 user
// defined. The largest card ID has all 40 bits set, 1099511627775, and must not be cut to 32 bits.
TEST_F(EventTest, FieldsOfTheRecord)
{
  struct Case {
    const char* what;
    std::vector<BYTE> record;
    LONG id;
    EEventClass cls;
    DATE date;
    VARTYPE dataVt;
    std::string data;  // the Data value as text
  } cases[] = {
      {"config ID 65", Record(0, 0x41, edNone), 65, ecConfiguration, kEpoch, VT_EMPTY, ""},
      {"one day later", Record(86400, 0xC0, edNone), 192, ecUserDefined, kEpoch + 1, VT_EMPTY, ""},
      {"card 42", UserRecord(1, 42, 0xA1, "", 0), 1, ecSecurity, kEpoch, VT_BSTR, "42"},
      {"40-bit card", UserRecord(0, 0xFFFFFFFFFFull, 0x00, "", 0), 0, ecSecurity, kEpoch, VT_BSTR, "1099511627775"},
      {"parameter 13", Record(0, 65, edParameter, {13, 2, 0x10, 0x27}), 65, ecConfiguration, kEpoch, VT_I4, "13"},
      {"level", Record(0, 70, edUserLevel, {10}), 70, ecConfiguration, kEpoch, VT_UI1, "10"},
      {"status", Record(0, 144, edTestNumber, {3}), 144, ecStatus, kEpoch, VT_UI1, "3"},
      {"user group", Record(0, 76, edUserGroupID, {4}), 76, ecConfiguration, kEpoch, VT_EMPTY, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IEvent> event = Decoded(c.record);
    LONG id = -1;
    EXPECT_EQ(event->get_ID(&id), S_OK);
    EXPECT_EQ(id, c.id);
    EEventClass cls = ecUnknown;
    EXPECT_EQ(event->get_Class(&cls), S_OK);
    EXPECT_EQ(cls, c.cls);
    DATE date = 0;
    EXPECT_EQ(event->get_Date(&date), S_OK);
    EXPECT_DOUBLE_EQ(date, c.date);
    CComVariant data;
    // An event without a Data value answers S_FALSE with an empty variant. The user group event
    // does so too, although its record carries the group number 4.
    EXPECT_EQ(event->get_Data(&data), c.dataVt == VT_EMPTY ? S_FALSE : S_OK);
    EXPECT_EQ(data.vt, c.dataVt);
    if (c.dataVt != VT_EMPTY) {
      // Numbers and strings are compared as text, so one column serves all types; the type itself
      // was checked before the conversion changes it.
      ASSERT_EQ(data.ChangeType(VT_BSTR), S_OK);
      EXPECT_EQ(Utf8(data.bstrVal), c.data);
    }
  }
}

TEST_F(EventTest, UserAndParameterDetails)
{
  // GetField and SetRecord are called on the class itself, so this test keeps the object pointer
  // next to the interface pointer that holds the reference.
  CComObject<CEvent>* user = nullptr;
  CComObject<CEvent>::CreateInstance(&user);
  CComPtr<IEvent> hold(user);
  const auto record = UserRecord(1, 42, 0xA1, "Ann", 3);
  // SetRecord takes the bare record, without the five header bytes that _DecodeBytes expects in
  // front of it.
  user->SetRecord(record.data(), record.size());
  CComVariant v;
  EXPECT_EQ(user->GetField(CEvent::efCardType, &v), S_OK);
  EXPECT_EQ(v.lVal, 1);
  EXPECT_EQ(user->GetField(CEvent::efUserLevel, &v), S_OK);
  EXPECT_EQ(v.lVal, 10);
  EXPECT_EQ(user->GetField(CEvent::efUserName, &v), S_OK);
  EXPECT_EQ(Utf8(v.bstrVal), "Ann");
  CComVariant extra;  // an out argument starts empty
  EXPECT_EQ(user->get_ExtraData(&extra), S_OK) << "the card type";
  EXPECT_EQ(extra.lVal, 1);
  // The variant still holds the name from above; a field that the data type does not have must
  // empty it, not leave the old value.
  EXPECT_EQ(user->GetField(CEvent::efParameterNumber, &v), S_FALSE);
  EXPECT_EQ(v.vt, VT_EMPTY);

  // A length of 0 and a length of 30 both give an empty name, still with S_OK, although 30
  // characters follow in the record.
  for (BYTE length : {BYTE{0}, BYTE{30}}) {
    CComPtr<IEvent> unnamed = Decoded(UserRecord(1, 42, 0xA1, std::string(30, 'x'), length));
    // The downcast holds because Decoded creates the object as a CEvent.
    auto* object = static_cast<CEvent*>(static_cast<IEvent*>(unnamed));
    EXPECT_EQ(object->GetField(CEvent::efUserName, &v), S_OK);
    EXPECT_EQ(Utf8(v.bstrVal), "") << "length " << int(length);
  }

  // Parameter data is the number, the value's length and the value with its low byte first: 13, 2,
  // 10 27 is parameter 13 with 0x2710 = 10000. Four FF bytes read as -1, while the single byte
  // 0x80 reads as 128. With length 0 there is no value and the call answers S_FALSE.
  struct Value {
    std::vector<BYTE> data;
    std::vector<BYTE> tail;
    const char* text;
  } values[] = {{{13, 2, 0x10, 0x27}, {}, "10000"},
                {{13, 4, 0xFF, 0xFF, 0xFF, 0xFF}, {}, "-1"},
                {{13, 1, 0x80}, {}, "128"},
                {{13, 0}, {}, nullptr}};
  for (const Value& value : values) {
    CComPtr<IEvent> event = Decoded(Record(0, 65, edParameter, value.data, value.tail));
    CComVariant extra;
    EXPECT_EQ(event->get_ExtraData(&extra), value.text ? S_OK : S_FALSE);
    EXPECT_EQ(value.text ? Utf8(extra.bstrVal) : std::string(), value.text ? value.text : "");
  }

  // A clock event: its data is the time, it has no extra data.
  CComPtr<IEvent> clock = Decoded(Record(0, 71, edClock, {0x80, 0x51, 0x01, 0x00}));
  CComVariant data;
  // 80 51 01 00 is 86400 seconds, one day after the epoch.
  EXPECT_EQ(clock->get_Data(&data), S_OK);
  EXPECT_EQ(data.vt, VT_DATE);
  EXPECT_DOUBLE_EQ(data.date, kEpoch + 1);
  EXPECT_EQ(clock->get_ExtraData(&data), S_FALSE);
  EXPECT_EQ(data.vt, VT_EMPTY);
  CComPtr<IUser> none;
  EXPECT_EQ(clock->get_User(&none), S_FALSE);
  CComPtr<IParameter> noParameter;
  EXPECT_EQ(clock->get_Parameter(&noParameter), S_FALSE);
  EXPECT_EQ(clock->get_ID(nullptr), E_POINTER);
}

TEST_F(EventTest, DecodingTakesTheAnswersDataOnly)
{
  // Decoding stops at the record's end: the checksum and stale bytes behind the answer never
  // enter the record.
  CComPtr<IEvent> event = Decoded(Record(0, 1, edUser, {42, 0, 0, 0, 0, 0x01}));
  auto* object = static_cast<CEvent*>(static_cast<IEvent*>(event));
  // The first 24 digits are the 12 record bytes and the 76 zeros are 38 unused ones, so the text
  // spans 50 bytes. A byte taken over from behind the record would show up here instead of a zero.
  EXPECT_EQ(object->FormatRecordHex(), u"00000000012A000000000101" + std::u16string(76, u'0'));

  // A safe array of the answer's bytes: the record from element 5 on.
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 5 + 12);
  BYTE* bytes = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&bytes)), S_OK);
  const auto record = Record(60, 7, edNone);
  std::copy(record.begin(), record.end(), bytes + 5);
  // The lock must be released before the variant, which owns the array from here on, destroys it.
  SafeArrayUnaccessData(array);
  CComVariant value;
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  CComPtr<_IDecode> decode;
  ASSERT_EQ(event->QueryInterface(IID__IDecode, reinterpret_cast<void**>(&decode)), S_OK);
  ASSERT_EQ(decode->_Decode(value), S_OK);
  LONG id = 0;
  event->get_ID(&id);
  EXPECT_EQ(id, 7);
  // A value that is no byte array is accepted without effect, so the record with ID 7 stays.
  EXPECT_EQ(decode->_Decode(CComVariant(12)), S_OK) << "another value changes nothing";
  event->get_ID(&id);
  EXPECT_EQ(id, 7);
  CComVariant empty;
  empty.vt = VT_ARRAY | VT_UI1;
  empty.parray = SafeArrayCreateVector(VT_UI1, 0, 5);  // the header alone
  EXPECT_EQ(decode->_Decode(empty), E_INVALIDARG);
}

// Card type 1 is written as facility and number, (12 << 16) + 345 giving 012 - 00345, and type 0
// as nine digits, 000000345. An ID without a text of its own, such as 40, is reported as unknown
// together with its number.
TEST_F(EventTest, DescriptionsOfEveryDataType)
{
  LoadEnglish();
  struct Case {
    std::vector<BYTE> record;
    const char* plain;
  } cases[] = {
      {UserRecord(0, (12ull << 16) + 345, 0x01, "Ann", 3), "Access granted to Ann (012 - 00345)."},
      {UserRecord(0, 345, 0x00, "", 0), "Access granted to 000000345."},
      {UserRecord(1, 42, 0xA1, "", 0), "Access denied to card 000 - 00042."},
      {Record(0, 64, edSystemParameter, {5}), "System parameter 5 changed."},
      {Record(0, 65, edParameter, {13, 1, 7}), "Door open time, in seconds changed."},
      {Record(0, 70, edUserLevel, {10}), "Users of level Program master removed."},
      {Record(0, 71, edClock, {0x80, 0x51, 0x01, 0x00}), "Clock set to 1/2/2000."},
      {Record(0, 144, edTestNumber, {3}), "Self-test 3 failed."},
      {Record(0, 161, edErrorNumber, {9}), "Internal error 9."},
      {Record(0, 76, edUserGroupID, {4}), "User group 4 created."},
      {Record(0, 7, edNone), "Network blocked."},
      {Record(0, 2, edNone), "Access granted with PIN code to 'Keypad programmer'."},
      {Record(0, 40, edNone), "Unknown event 40."},
      {Record(0, 128, 12), "Event log opened."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    CComPtr<IEvent> event = Decoded(c.record);
    EXPECT_EQ(Description(event), c.plain);
    // The row with the denied card tells the two forms apart, since its HTML form would carry a
    // link.
    EXPECT_EQ(Description(event, 1), c.plain) << "1 is not VARIANT_TRUE";
  }
}

TEST_F(EventTest, HtmlDescriptionLinksTheDeniedCardAndKeepsNamesAsText)
{
  LoadEnglish();
  // The link holds the whole record as hex, the same 100 digits that FormatRecordHex gives, and
  // reader ID -1 for an event that was decoded without a reader.
  CComPtr<IEvent> denied = Decoded(UserRecord(1, 42, 0x01, "", 0));
  EXPECT_EQ(Description(denied, VARIANT_TRUE),
            "Access denied to card <A HREF=\"LINK READERID=-1 EVENTDATA=00000000012A000000000101" +
                std::string(76, '0') + "\">000 - 00042</A>.");
  EXPECT_EQ(Description(denied), "Access denied to card 000 - 00042.") << "each form has its own cache";

  // The nine characters of this name look like markup. The HTML form has to escape them, and the
  // plain form has to leave them as they are.
  CComPtr<IEvent> named = Decoded(UserRecord(0, 42, 0x01, "<b>Bo</b>", 9));
  EXPECT_EQ(Description(named, VARIANT_TRUE), "Access granted to &lt;b&gt;Bo&lt;/b&gt; (000 - 00042).");
  EXPECT_EQ(Description(named), "Access granted to <b>Bo</b> (000 - 00042).");
}

// LoadEnglish is left out on purpose here: even event 0, which has a text in the English module,
// falls back to the unknown form.
TEST_F(EventTest, WithoutLanguageModuleEveryEventIsUnknown)
{
  CComPtr<IEvent> event = Decoded(UserRecord(0, 42, 0x01, "Ann", 3));
  EXPECT_EQ(Description(event), "Unknown event 0.");
  CComBSTR text;
  EXPECT_EQ(event->GetDescription(VARIANT_TRUE, nullptr), E_POINTER);
}

TEST_F(EventTest, ElementTypedAndUntyped)
{
  LoadEnglish();
  CComPtr<IEvent> event = Decoded(UserRecord(0, (12ull << 16) + 345, 0x01, "Ann", 3));
  CComPtr<IEvent> parameter = Decoded(Record(3600, 65, edParameter, {13, 2, 0x10, 0x27}));
  std::string text;
  // Three elements are taken from each event, the user event first. Their order here is the order
  // in the fixture file, which is compared as one text.
  for (IEvent* e : {event.p, parameter.p}) {
    CComPtr<IDispatch> untyped;
    ASSERT_EQ(e->get_XMLDomElement(&untyped), S_OK);
    CComPtr<IDispatch> typed;
    ASSERT_EQ(e->get_XMLDomElementTyped(&typed), S_OK);
    CComPtr<IDispatch> simple;
    ASSERT_EQ(e->GetXMLDomElement(VARIANT_FALSE, VARIANT_TRUE, &simple), S_OK);
    text += Xml(untyped) + "\n" + Xml(typed) + "\n" + Xml(simple) + "\n";
  }
  EXPECT_EQ(ReadFile(std::filesystem::path(QUARN_FIXTURES_DIR) / "xml" / "event-elements.txt"), text);
}

}  // namespace
