// XML exchange of an API object: element building (typed and untyped), Download to XML,
// CSV and HTML, Upload and UploadXMLDomElement with their checks, and the element readers.
#include "FrameworkTestSupport.h"
#include "ProcessEventsAdvice.h"
#include "XMLBaseImpl.h"
#include "XMLBaseTestObjects.h"
#include "tests/support/WaitUntil.h"

#include "platform/base/Text.h"
#include "platform/com/VariantTime.h"
#include "platform/registry/Registry.h"
#include "platform/resources/ResourceModule.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace quarn::test;

namespace {

// Drives XML export and import through a small COM record, and a fixed document through the CSV
// and HTML exports. The fixture points the registry at a temporary directory, registers the
// record's ProgID there and builds a parent record with one child. An export ends up in
// GenerateXML, which adds elements to the build in progress; an import that passes the document
// checks ends up in ParseXML, which reads from the current element. Both work on the same members
// under ObjectLock. The tests judge by returned codes, written files, recorded events and the
// thread's last error text.
class CTestRecord;
using CTestRecordXml = IXMLBaseImpl<CTestRecord, &CLSID_TestRecord, ITestRecord, &IID_ITestRecord>;

// A record with a name, a number, a day and contained records. ParseXML reads the
// record's element below the main element and applies nothing unless all of it reads.
class CTestRecord : public CTestRecordXml {
public:
  BEGIN_COM_MAP(CTestRecord)
    COM_INTERFACE_ENTRY(ITestRecord)
    COM_INTERFACE_ENTRY_CHAIN(CTestRecordXml)
  END_COM_MAP()

  HRESULT get_Name(BSTR* p) override { return (*p = SysAllocString(m_name.c_str())) ? S_OK : E_OUTOFMEMORY; }
  // A null BSTR counts as an empty string in COM, so it is stored as one; assigning the null
  // pointer itself to the string would be undefined.
  HRESULT put_Name(BSTR v) override
  {
    m_name = v ? v : u"";
    return S_OK;
  }
  HRESULT get_Number(LONG* p) override
  {
    *p = m_number;
    return S_OK;
  }
  HRESULT put_Number(LONG v) override
  {
    m_number = v;
    return S_OK;
  }
  HRESULT get_Day(DATE* p) override
  {
    *p = m_day;
    return S_OK;
  }
  HRESULT put_Day(DATE v) override
  {
    m_day = v;
    return S_OK;
  }
  HRESULT AddChild(ITestRecord* child) override
  {
    // Constructing the CComPtr from the raw pointer adds a reference, so the parent keeps its
    // children alive after the caller lets go.
    m_children.emplace_back(child);
    return S_OK;
  }

  // The order of the Add calls is the order of the elements in the output. The byte comparison
  // with the fixture files depends on it, so a reordering here needs new fixtures.
  HRESULT GenerateXML(bool fSimpleFormat) override
  {
    ObjectLock lock(this);
    AddElementString(u"Name", m_name.c_str());
    AddElementLong(u"Number", m_number);
    if (!fSimpleFormat) {
      CComVariant day;
      // DATE is a plain double, so assigning the day to the variant directly would give VT_R8.
      // Setting the type by hand keeps it a date.
      day.vt = VT_DATE;
      day.date = m_day;
      AddElementVariant(u"Day", day);
    }
    if (!m_children.empty()) {
      // The helper takes IDispatch pointers, so the typed list is copied into one of that type;
      // the copy holds its own references until the call is over.
      const std::vector<CComPtr<IDispatch>> items(m_children.begin(), m_children.end());
      HRESULT hr = AppendItemElements(items, fSimpleFormat);
      if (FAILED(hr))
        return hr;
    }
    // Returned only after the elements have been added, so a test that sets a failure here leaves
    // a partly built tree behind, not an empty one.
    return failGenerate;
  }

  HRESULT ParseXML() override
  {
    // Counted before anything can fail, so a test can tell a document refused by the earlier
    // checks from one refused in here.
    ++parses;
    CComPtr<IXMLDOMElement> main = CurrentElement();
    CComPtr<IXMLDOMNode> record;
    // Node names are case-sensitive, so the lower-case spelling of the older form needs a second
    // query. No match is reported as S_FALSE, which is a success code; that is why the result is
    // compared with S_OK and not tested with FAILED.
    if (main->selectSingleNode(CComBSTR(u"TestRecord"), &record) != S_OK &&
        main->selectSingleNode(CComBSTR(u"testrecord"), &record) != S_OK)
      return E_FAIL;
    CComBSTR name;
    LONG number = 0;
    CComVariant day;
    // Name and Number are required: the first one that doesn't give S_OK ends the chain and skips
    // the rest.
    HRESULT hr = GetElementText(u"Name", &name, record);
    if (hr == S_OK)
      hr = GetElementLong(u"Number", &number, record);
    // Day is optional. When it can't be read, hr stays S_OK and the variant stays empty; when it
    // is read but doesn't convert to a date, the whole record is refused.
    if (hr == S_OK && GetElementVariant(u"Day", &day, record) == S_OK)
      hr = day.ChangeType(VT_DATE);
    // A success code other than S_OK, such as S_FALSE, becomes E_FAIL here, because a caller
    // testing with FAILED would otherwise take the record as loaded.
    if (hr != S_OK)
      return FAILED(hr) ? hr : E_FAIL;
    // The refusals all lie above this point and the values sit in locals until now, so the members
    // change together under one lock or not at all.
    ObjectLock lock(this);
    m_name = name.m_str ? name.m_str : u"";
    m_number = number;
    // Without a Day in the document the record keeps the day it had.
    if (day.vt == VT_DATE)
      m_day = day.date;
    return S_OK;
  }

  // Calls the readers and helpers from outside a parse or build.
  HRESULT ReadOutside()
  {
    CComVariant v;
    return GetElementVariant(u"Name", &v);
  }
  HRESULT AddOutside() { return AddElementLong(u"Number", 1); }

  int parses = 0;
  // What GenerateXML returns at its end; a test sets it to make the build of this one object fail.
  HRESULT failGenerate = S_OK;

private:
  std::u16string m_name;
  LONG m_number = 0;
  DATE m_day = 0;
  std::vector<CComPtr<ITestRecord>> m_children;
};

// Binary mode keeps line ends and windows-1252 bytes as they are on disk, which the exact
// comparisons need. A file that can't be opened gives an empty string.
std::string ReadFile(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
  // The stream is a temporary that closes at the end of the statement, so the bytes are on file
  // before the next call reads them. Earlier content is replaced.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string LastErrorText()
{
  // GetErrorInfo hands over the calling thread's error object and clears it. So this works once
  // per failure, and on the thread that made the failing call.
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info)
    return {};
  CComBSTR text;
  info->GetDescription(&text);
  return text ? quarn::platform::Utf16ToUtf8(std::u16string_view(text.m_str)) : std::string();
}

DATE Day(int year, int month, int day)
{
  // Zeroed time fields mean midnight, so the result is a whole number of days, such as 45351 for
  // 29 February 2024, and can be compared exactly.
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  double d = 0;
  SystemTimeToVariantTime(&st, &d);
  return d;
}

struct XMLBaseTest : ::testing::Test {
  void SetUp() override
  {
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array.
    char pattern[] = "/tmp/quarn-xmlbase-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    std::filesystem::create_directory(dir / "registry");
    // Has to come before the key is created, or the ProgID would be written to whatever registry
    // directory was in force before.
    quarn::platform::SetRegistryDirectory((dir / "registry").string());
    // The text form of a GUID takes 38 characters and a terminator, so 64 is ample.
    OLECHAR clsid[64];
    StringFromGUID2(CLSID_TestRecord, clsid, 64);
    std::u16string key = u"CLSID\\" + std::u16string(clsid) + u"\\ProgID";
    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr));
    const std::u16string progId = u"QuarnAPI.TestRecord.1";
    // The size of a REG_SZ value is given in bytes with its terminator: 21 characters and the null
    // make 22, so 44 bytes.
    RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(progId.c_str()),
                   static_cast<DWORD>((progId.size() + 1) * sizeof(char16_t)));
    RegCloseKey(h);

    // Gives the same object twice: the interface pointer that owns it, and the class pointer that
    // reaches members outside the interface.
    record = New(&object);
    // The values are picked to be awkward: quotes and an ampersand that XML has to escape, a
    // negative number and a leap day.
    record->put_Name(CComBSTR(u"Gate \"A\" & B"));
    record->put_Number(-7);
    record->put_Day(Day(2024, 2, 29));
    CComPtr<ITestRecord> child = New();
    child->put_Name(CComBSTR(u"inner"));
    child->put_Number(3);
    child->put_Day(Day(1999, 12, 31));
    record->AddChild(child);
  }
  void TearDown() override
  {
    // The record goes first, while its registry directory still exists; after this the raw object
    // pointer must not be used.
    record.Release();
    quarn::platform::SetRegistryDirectory("");
    std::filesystem::remove_all(dir);
  }

  static CComPtr<ITestRecord> New(CComObject<CTestRecord>** p = nullptr)
  {
    // CreateInstance returns an object with a reference count of zero. The CComPtr below takes the
    // first reference, and the pointer handed out through p is borrowed from it.
    CComObject<CTestRecord>* o = nullptr;
    EXPECT_EQ(S_OK, CComObject<CTestRecord>::CreateInstance(&o));
    CComPtr<ITestRecord> r(o);
    if (p)
      *p = o;
    return r;
  }
  static std::string Xml(IDispatch* element)
  {
    CComPtr<IXMLDOMNode> node;
    EXPECT_EQ(S_OK, element->QueryInterface(quarn::com::iid_v<IXMLDOMNode>, reinterpret_cast<void**>(&node)));
    CComBSTR xml;
    node->get_xml(&xml);
    return quarn::platform::Utf16ToUtf8(std::u16string_view(xml.m_str));
  }
  // The returned string lives to the end of the full expression, so it can be passed straight into
  // a call but its pointer must not be kept.
  CComBSTR Path(const char* name) const { return CComBSTR(quarn::platform::Utf8ToUtf16((dir / name).string())); }
  std::string Name()
  {
    CComBSTR n;
    record->get_Name(&n);
    return quarn::platform::Utf16ToUtf8(std::u16string_view(n.m_str));
  }

  std::filesystem::path dir;
  // Borrowed: valid only as long as record holds the object.
  CComObject<CTestRecord>* object = nullptr;
  CComPtr<ITestRecord> record;
};

TEST_F(XMLBaseTest, DownloadWritesTheInterchangeDocumentByteForByte)
{
  ASSERT_EQ(S_OK, record->Download(Path("out.xml"), ftXML));
  EXPECT_EQ(ReadFile(std::filesystem::path(QUARN_XML_FIXTURES) / "record.xml"), ReadFile(dir / "out.xml"));
  // Simple data is a flag combined with the file type. The result of the | is an int, hence the
  // cast back to the enum.
  ASSERT_EQ(S_OK, record->Download(Path("simple.xml"), static_cast<EFileType>(ftXML | ftSimpleData)));
  EXPECT_EQ(ReadFile(std::filesystem::path(QUARN_XML_FIXTURES) / "record-simple.xml"), ReadFile(dir / "simple.xml"));

  EXPECT_EQ(E_INVALIDARG, record->Download(nullptr, ftXML));
  EXPECT_NE(std::string::npos, LastErrorText().find("Error, invalid filename argument."));
}

TEST_F(XMLBaseTest, ElementsAreTypedOnlyWhenAskedWithVariantTrue)
{
  CComPtr<IDispatch> typed;
  ASSERT_EQ(S_OK, record->get_XMLDomElementTyped(&typed));
  // The fixture file ends with a line feed that the element's own text lacks.
  EXPECT_EQ(ReadFile(std::filesystem::path(QUARN_XML_FIXTURES) / "record-typed.txt"), Xml(typed) + "\n");

  CComPtr<IDispatch> untyped;
  // VARIANT_TRUE is -1, so a caller passing a C-style 1 gets the untyped form.
  ASSERT_EQ(S_OK, record->GetXMLDomElement(1, 0, &untyped)) << "1 is not VARIANT_TRUE";
  EXPECT_EQ(std::string::npos, Xml(untyped).find("dt:dt"));
  CComPtr<IXMLDOMNode> parent;
  CComPtr<IXMLDOMNode> node;
  untyped->QueryInterface(quarn::com::iid_v<IXMLDOMNode>, reinterpret_cast<void**>(&node));
  EXPECT_EQ(S_FALSE, node->get_parentNode(&parent)) << "the element is handed out without a parent";
  EXPECT_EQ(E_POINTER, record->GetXMLDomElement(VARIANT_TRUE, VARIANT_FALSE, nullptr));
}

TEST_F(XMLBaseTest, AFailedBuildIsCleanedUpByTheNext)
{
  object->failGenerate = E_ABORT;
  CComPtr<IDispatch> element;
  // The failure comes after elements were added, so the next successful build has to start without
  // those remains.
  EXPECT_EQ(E_ABORT, record->get_XMLDomElement(&element));
  EXPECT_FALSE(element);
  EXPECT_EQ(E_UNEXPECTED, object->AddOutside()) << "helpers work only inside a build";
  EXPECT_EQ(E_UNEXPECTED, object->ReadOutside());
  object->failGenerate = S_OK;
  ASSERT_EQ(S_OK, record->get_XMLDomElement(&element));
  // Finding the text at position 0 means the element begins this way: a count of one child, then a
  // single Name straight after it.
  EXPECT_EQ(0u, Xml(element).find("<TestRecord Count=\"1\"><Name>"));
}

TEST_F(XMLBaseTest, AnExportLeavesOutTheItemThatCannotBeBuiltAndGoesOn)
{
  CComObject<CTestRecord>* broken = nullptr;
  // The broken item sits between two good ones, so both skipping it and carrying on behind it are
  // tested.
  CComPtr<ITestRecord> failing = New(&broken);
  broken->failGenerate = E_ABORT;
  record->AddChild(failing);
  CComPtr<ITestRecord> last = New();
  last->put_Name(CComBSTR(u"last"));
  record->AddChild(last);

  CComPtr<IDispatch> element;
  ASSERT_EQ(S_OK, record->get_XMLDomElement(&element));
  const std::string xml = Xml(element);
  EXPECT_EQ(0u, xml.find("<TestRecord Count=\"2\">")) << xml;
  EXPECT_NE(xml.find("<Name>inner</Name>"), std::string::npos);
  EXPECT_NE(xml.find("<Name>last</Name>"), std::string::npos) << "the export goes on behind the broken item";
  size_t elements = 0;
  // Closing tags start with "</" and don't match, so this counts elements: the outer record,
  // "inner" and "last" make three.
  for (size_t at = xml.find("<TestRecord"); at != std::string::npos; at = xml.find("<TestRecord", at + 1))
    ++elements;
  EXPECT_EQ(3u, elements) << "nothing of the broken item stays: " << xml;
}

TEST_F(XMLBaseTest, DownloadThenUploadRestoresTheObject)
{
  ASSERT_EQ(S_OK, record->Download(Path("out.xml"), ftXML));
  // All three values are changed first, so finding the old ones again proves that the upload wrote
  // them.
  record->put_Name(CComBSTR(u"changed"));
  record->put_Number(99);
  record->put_Day(0);
  ASSERT_EQ(S_OK, record->Upload(Path("out.xml"), ftXML, uoAll, VARIANT_FALSE));
  EXPECT_EQ("Gate \"A\" & B", Name());
  LONG number = 0;
  record->get_Number(&number);
  EXPECT_EQ(-7, number);
  DATE day = 0;
  record->get_Day(&day);
  EXPECT_EQ(Day(2024, 2, 29), day);

  // The same from an element the caller holds; its document stays as it was.
  CComPtr<IXMLDOMDocument> doc;
  ASSERT_EQ(S_OK, quarn::xml::CreateDocument(&doc));
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, doc->load(CComVariant(Path("out.xml").m_str), &ok));
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(S_OK, doc->get_documentElement(&root));
  // Changed again, or the -7 left by the first upload would satisfy the check below.
  record->put_Number(1);
  ASSERT_EQ(S_OK, record->UploadXMLDomElement(root, uoAll, VARIANT_FALSE));
  record->get_Number(&number);
  EXPECT_EQ(-7, number);
  CComPtr<IXMLDOMElement> stillThere;
  EXPECT_EQ(S_OK, doc->get_documentElement(&stillThere));
}

TEST_F(XMLBaseTest, TheOlderFormWithLowerCaseNamesLoads)
{
  // The fixture's record is found by the second, lower-case query in ParseXML.
  ASSERT_EQ(S_OK,
            record->Upload(CComBSTR(quarn::platform::Utf8ToUtf16(std::string(QUARN_XML_FIXTURES) + "/record-qr9.xml")),
                           ftXML, uoAll, VARIANT_FALSE));
  EXPECT_EQ("from the old form", Name());
  LONG number = 0;
  record->get_Number(&number);
  EXPECT_EQ(12, number);
}

TEST_F(XMLBaseTest, WrongDocumentsAreRefusedAndTheObjectKeepsItsValues)
{
  // Each row pairs a document with the message it must cause: a different version, a version with
  // a leading space that isn't trimmed, no version, a main node in the wrong case, no main node,
  // and XML that is cut off.
  struct Case {
    const char* content;
    const char* text;
  } cases[] = {
      {R"(<Quarn FileVersion="1.1"><TestRecord><Name>x</Name><Number>1</Number></TestRecord></Quarn>)",
       "Error, incorrect xml file version!"},
      {R"(<Quarn FileVersion=" 1.0"><TestRecord><Name>x</Name><Number>1</Number></TestRecord></Quarn>)",
       "Error, incorrect xml file version!"},
      {R"(<Quarn><TestRecord><Name>x</Name><Number>1</Number></TestRecord></Quarn>)",
       "Error, failed to get the version of the XML file, incorrect xml file."},
      {R"(<quarn FileVersion="1.0"><TestRecord><Name>x</Name><Number>1</Number></TestRecord></quarn>)",
       "Error, no valid XML file, can't find main node."},
      {R"(<TestRecord><Name>x</Name><Number>1</Number></TestRecord>)",
       "Error, no valid XML file, can't find main node."},
      {R"(<Quarn FileVersion="1.0"><TestRecord><Name>x</Name>)", "Error, no valid XML file, can't find main node."},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "in.xml", c.content);
    HRESULT hr = record->Upload(Path("in.xml"), ftXML, uoAll, VARIANT_FALSE);
    EXPECT_TRUE(FAILED(hr)) << c.content;
    EXPECT_NE(std::string::npos, LastErrorText().find(c.text)) << c.content;
  }
  EXPECT_EQ(0, object->parses) << "a refused document never reaches the class";
  EXPECT_EQ("Gate \"A\" & B", Name());

  // A document that passes the checks but lacks a value: the class refuses, nothing changes.
  WriteFile(dir / "in.xml",
            R"(<Quarn FileVersion="1.0"><TestRecord><Name>x</Name><Number>abc</Number></TestRecord></Quarn>)");
  // Name reads well as "x", but the number "abc" stops ParseXML before it assigns anything, so the
  // old name is still there.
  EXPECT_TRUE(FAILED(record->Upload(Path("in.xml"), ftXML, uoAll, VARIANT_FALSE)));
  EXPECT_EQ("Gate \"A\" & B", Name());

  EXPECT_EQ(E_INVALIDARG, record->Upload(nullptr, ftXML, uoAll, VARIANT_FALSE));
  EXPECT_EQ(E_INVALIDARG, record->Upload(CComBSTR(u""), ftXML, uoAll, VARIANT_FALSE));
  EXPECT_EQ(E_INVALIDARG, record->put_XMLDomElement(nullptr));
  EXPECT_NE(std::string::npos, LastErrorText().find("Error, the supplied element is empty!!"));
}

TEST_F(XMLBaseTest, UploadFiresOneStartedAndOneFinishedEventAndRunsOnSlotZero)
{
  CComObject<CRecordingDispatch>* sink = nullptr;
  CComPtr<CComObject<CRecordingDispatch>> holdSink = NewObject<CRecordingDispatch>(&sink);
  AdviseProcessEvents(record, static_cast<IDispatch*>(sink));

  // The file doesn't exist and the import isn't implemented, yet the pair of events is still
  // fired, with the failure code as the third recorded argument.
  EXPECT_EQ(E_NOTIMPL, record->Upload(Path("in.csv"), ftCSV, uoAll, VARIANT_FALSE)) << "no CSV import in this class";
  auto calls = sink->recorder.Calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(DISPID_OnProcessStarted, calls[0].id);
  EXPECT_EQ(DISPID_OnProcessFinished, calls[1].id);
  EXPECT_EQ(E_NOTIMPL, calls[1].args[2].lVal);

  // Cleared before the download, so the count of two further down also shows that the download
  // adds no events.
  sink->recorder.Clear();
  ASSERT_EQ(S_OK, record->Download(Path("out.xml"), ftXML));
  record->put_Number(0);
  ASSERT_EQ(S_OK, record->Upload(Path("out.xml"), ftXML, uoAll, VARIANT_TRUE));
  // The last argument asked for an asynchronous upload, so the values may be read only after the
  // finished event has arrived and slot 0 is idle again.
  ASSERT_TRUE(sink->recorder.WaitFor(DISPID_OnProcessFinished));
  ASSERT_TRUE(quarn::test::WaitUntil([&] { return !object->IsRunning(0); }));
  LONG number = 0;
  record->get_Number(&number);
  EXPECT_EQ(-7, number);
  calls = sink->recorder.Calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(S_OK, calls[1].args[2].lVal);
  // The event arriving on another thread shows that the upload didn't run inside the caller's
  // call.
  EXPECT_NE(GetCurrentThreadId(), calls[1].thread);
}

// The English language module with its stylesheets, in a folder of the test.
HMODULE EnglishModule(const std::filesystem::path& folder)
{
  // copy_file fails when the target exists, so the folder must be new; each test passes one inside
  // its own directory. The caller frees the returned module.
  const std::filesystem::path source(QUARN_LANG_0409_SOURCE);
  std::filesystem::create_directories(folder / "XSL");
  std::filesystem::copy_file(source / "strings.txt", folder / "strings.txt");
  for (const char* f : {"998.xsl", "999.xsl"})
    std::filesystem::copy_file(source / "resources" / "XSL" / f, folder / "XSL" / f);
  return LoadResourceModuleW(quarn::platform::Utf8ToUtf16(folder.string()).c_str());
}

CComPtr<IXMLDOMDocument> UsersAndEvents()
{
  // The first user has no facility code, the second has nothing but two numbers, and the event
  // holds a nested user, so the exports have to cope with absent values.
  CComPtr<IXMLDOMDocument> doc;
  EXPECT_EQ(S_OK, quarn::xml::CreateDocument(&doc));
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(S_OK, doc->loadXML(CComBSTR(quarn::platform::Utf8ToUtf16(R"(<Quarn FileVersion="1.0">
    <XMLHeaderText>Archive</XMLHeaderText>
    <UserDatabase Count="2">
      <User><Name>Zo&#235; "Z"</Name><CardNumber>123</CardNumber><Level>2</Level><CardType>1</CardType>
            <StartDate>1/1/2024</StartDate><ReaderT>Door</ReaderT><LevelT>User</LevelT><CardTypeT>Card</CardTypeT></User>
      <User><FacilityCode>9</FacilityCode><CardNumber>456</CardNumber></User>
    </UserDatabase>
    <EventDatabase>
      <Event><Date>2/3/2024</Date><Description>Access granted</Description><User><Name>Ann</Name></User><ReaderT>Door</ReaderT></Event>
    </EventDatabase>
  </Quarn>)")),
                               &ok));
  return doc;
}

TEST_F(XMLBaseTest, CsvExportQuotesEveryFieldAndDoublesQuotes)
{
  // A user gives 8 fields and an event 12, with absent values kept as empty quotes so that columns
  // stay in place. A missing facility code comes out as "0", and a quote inside a name is doubled.
  HMODULE module = EnglishModule(dir / "Quarn_0409");
  ASSERT_TRUE(module);
  CComBSTR file = Path("out.csv");
  ASSERT_EQ(S_OK, quarn::api::ExportXMLDocument(module, UsersAndEvents(), file, ftCSV, 0xFF));
  // The heading text stays out: data lines only.
  EXPECT_EQ(
      "\"0\",\"123\",\"Zo\xEB \"\"Z\"\"\",\"2\",\"1\",\"\",\"1/1/2024\",\"\"\n"
      "\"9\",\"456\",\"\",\"\",\"\",\"\",\"\",\"\"\n"
      "\"2/3/2024\",\"Access granted\",\"\",\"\",\"\",\"\",\"\",\"Ann\",\"\",\"\",\"\",\"Door\"\n",
      ReadFile(dir / "out.csv"))
      << "windows-1252 bytes, one line per user and event";
  FreeResourceModule(module);
}

TEST_F(XMLBaseTest, HtmlExportDropsOptionalColumnsWithoutHeading)
{
  HMODULE module = EnglishModule(dir / "Quarn_0409");
  ASSERT_TRUE(module);
  ASSERT_EQ(S_OK, quarn::api::ExportXMLDocument(module, UsersAndEvents(), Path("all.html"), ftHTML, 0xFF));
  // With both type bits set the export writes HTML. Only the reader column is asked for, so the
  // optional headings present in the first page must be gone from this one.
  ASSERT_EQ(S_OK, quarn::api::ExportXMLDocument(module, UsersAndEvents(), Path("reader.html"),
                                                static_cast<EFileType>(ftCSV | ftHTML), ecReader));
  const std::string all = ReadFile(dir / "all.html");
  const std::string reader = ReadFile(dir / "reader.html");
  for (const char* heading : {"Facility code", "Valid period", "Time scheme", "Card number", "<H1>Archive</H1>"})
    EXPECT_NE(std::string::npos, all.find(heading)) << heading;
  for (const char* heading : {"Facility code", "Valid period", "Time scheme"})
    EXPECT_EQ(std::string::npos, reader.find(heading)) << heading;
  EXPECT_NE(std::string::npos, reader.find("<TH width=\"10%\">Reader</TH>"));
  EXPECT_NE(std::string::npos, all.find("Zo\xEB \"Z\""));
  // The page says the character set its bytes are in.
  EXPECT_NE(std::string::npos, all.find("charset=windows-1252"));
  EXPECT_EQ(std::string::npos, all.find("ISO-8859-1"));
  FreeResourceModule(module);
}

TEST_F(XMLBaseTest, ABrokenStylesheetFailsAndKeepsTheOldFile)
{
  std::filesystem::path folder = dir / "Broken_0409";
  std::filesystem::create_directories(folder / "XSL");
  WriteFile(folder / "strings.txt", "");
  // An unclosed tag, so the stylesheet isn't well-formed XML and can't be loaded.
  WriteFile(folder / "XSL" / "998.xsl", "<xsl:stylesheet");
  HMODULE module = LoadResourceModuleW(quarn::platform::Utf8ToUtf16(folder.string()).c_str());
  ASSERT_TRUE(module);
  // Known content in the target shows whether a failed export touched it.
  WriteFile(dir / "out.csv", "previous");
  EXPECT_TRUE(FAILED(quarn::api::ExportXMLDocument(module, UsersAndEvents(), Path("out.csv"), ftCSV, 0xFF)));
  EXPECT_TRUE(FAILED(quarn::api::ExportXMLDocument(module, UsersAndEvents(), Path("out.csv"), ftHTML, 0xFF)))
      << "no HTML stylesheet in this module";
  EXPECT_EQ("previous", ReadFile(dir / "out.csv"));
  // An unknown type counts as success but writes nothing.
  EXPECT_EQ(S_OK, quarn::api::ExportXMLDocument(module, UsersAndEvents(), Path("none"), ftUnknown, 0xFF));
  EXPECT_FALSE(std::filesystem::exists(dir / "none"));
  FreeResourceModule(module);
}

}  // namespace
