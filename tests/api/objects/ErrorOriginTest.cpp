// The file and line in an error's description are those of the statement that reported it,
// also when a method reports through a helper of its class or of the framework.
#include "ReaderNetworkTestSupport.h"
#include "ReportedPlace.h"

#include "EventDatabase.h"
#include "MemoryAccess.h"
#include "User.h"
#include "UserDatabase.h"
#include "XMLBase.h"

#include "platform/base/Text.h"
#include "platform/com/Com.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

class ErrorOriginTest : public quarn::test::ReaderDatabasesTest {
protected:
  void SetUp() override
  {
    ReaderDatabasesTest::SetUp();
    // An element is named after its class's ProgID.
    quarn::test::RegisterProgId(CLSID_EventDatabase, u"QuarnAPI.EventDatabase.1");
    m_cookies.push_back(quarn::test::RegisterClassObject<CMemoryAccess>());
  }
};

TEST_F(ErrorOriginTest, TheDescriptionNamesTheStatementThatReportedTheError)
{
  struct Case {
    const char* what;
    const char* file;  // the file that reports it
    const char* text;  // what the reporting statement holds (its text or where it comes from)
    std::function<HRESULT()> fail;
  } cases[] = {
      {"the event database's own helper", "EventDatabase.cpp", "Error, the events are not yet collected",
       [this] {
         CComPtr<IDispatch> element;
         return m_events->get_XMLDomElement(&element);
       }},
      {"a helper of an event database method", "EventDatabase.cpp", "RefusalText(criterion.refusal)",
       [this] {
         VARIANT_BOOL ok = VARIANT_FALSE;
         return m_events->SearchEvents(sfNone, CComVariant(u"~1~12~"), CComVariant(), CComVariant(), CComVariant(),
                                       VARIANT_FALSE, &ok);
       }},
      {"the exchange framework's helper", "XMLBaseImpl.h", "Error, the supplied element is empty",
       [this] { return m_users->put_XMLDomElement(nullptr); }},
      {"the framework's helper called by a class", "User.cpp", "Error, the element holds no user",
       [this] {
         CComPtr<IUser> user;
         EXPECT_EQ(m_users->CreateUser(&user), S_OK);
         CComPtr<IXMLDOMDocument> doc;
         EXPECT_EQ(quarn::api::CreateXMLDocument(IID_IUser, CLSID_User, &doc), S_OK);
         CComPtr<IXMLDOMElement> other;
         doc->createElement(CComBSTR(u"Other"), &other);
         CComPtr<IDispatch> element;
         other->QueryInterface(quarn::com::iid_v<IDispatch>, reinterpret_cast<void**>(&element));
         return user->put_XMLDomElement(element);
       }},
      {"a helper of a user database method", "UserDatabaseSearch.cpp", "RefusalText(criterion.refusal)",
       [this] {
         VARIANT_BOOL ok = VARIANT_FALSE;
         return m_users->SearchUsers(sfNone, CComVariant(u"~0~~123~"), CComVariant(), CComVariant(), CComVariant(),
                                     VARIANT_FALSE, &ok);
       }},
      {"the memory access object's mode helper, its reader gone", "MemoryAccess.cpp",
       "BootloaderMode(u\"Error getting the current Software mode\")",
       [this] {
         CComPtr<IProximityReader> reader = quarn::test::MakeBoundReader(m_network, 5);
         CComPtr<IMemoryAccess> memory;
         EXPECT_EQ(reader->get_MemoryAccess(&memory), S_OK);
         reader.Release();  // the memory access object is left without its reader
         const std::string os = std::string(QUARN_FIXTURES_DIR) + "/firmware/os.hex";
         CComBSTR file(quarn::platform::Utf8ToUtf16(os).c_str());
         return memory ? memory->UploadFirmware(file, nullptr, faOS, VARIANT_FALSE, 10) : E_POINTER;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetErrorInfo(0, nullptr);
    EXPECT_TRUE(FAILED(c.fail()));
    const std::string description = quarn::test::LastErrorText();
    const quarn::test::ReportedPlace place = quarn::test::PlaceOfReport(description);
    EXPECT_EQ(std::filesystem::path(place.file).filename(), c.file) << description;
    // The reporting statement starts at that line; its text may follow on the next ones.
    EXPECT_NE(place.statement.find(c.text), std::string::npos) << place.file << ":" << place.line << " is\n"
                                                               << place.statement;
  }
}

}  // namespace
