// The file and line in an error's description are those of the statement that reported it,
// also when a method reports through a helper of its class or of the framework.
#include "ReaderNetworkTestSupport.h"

#include "EventDatabase.h"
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

// The lines of a source file named in an error's description, found below the source tree
// whatever folder the compiler was run from.
std::vector<std::string> SourceLines(const std::string& reported)
{
  std::filesystem::path path(reported);
  if (path.is_relative()) {
    std::filesystem::path inTree;
    for (const auto& part : path)
      if (part != "." && part != "..")
        inTree /= part;
    path = std::filesystem::path(QUARN_FIXTURES_DIR) / ".." / ".." / inTree;
  }
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

class ErrorOriginTest : public quarn::test::ReaderDatabasesTest {
protected:
  void SetUp() override
  {
    ReaderDatabasesTest::SetUp();
    // An element is named after its class's ProgID.
    quarn::test::RegisterProgId(CLSID_EventDatabase, u"QuarnAPI.EventDatabase.1");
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetErrorInfo(0, nullptr);
    EXPECT_TRUE(FAILED(c.fail()));
    const std::string description = quarn::test::LastErrorText();
    const std::size_t fileAt = description.find("\nFile: ");
    const std::size_t lineAt = description.find("\nLine: ");
    ASSERT_NE(fileAt, std::string::npos) << description;
    ASSERT_NE(lineAt, std::string::npos) << description;
    const std::string file = description.substr(fileAt + 7, lineAt - fileAt - 7);
    const std::size_t line = std::stoul(description.substr(lineAt + 7));
    EXPECT_EQ(std::filesystem::path(file).filename(), c.file) << description;
    // The reporting statement starts at that line; its text may follow on the next ones.
    const std::vector<std::string> lines = SourceLines(file);
    ASSERT_GE(line, 1u);
    ASSERT_LE(line, lines.size()) << file;
    std::string statement;
    for (std::size_t i = line - 1; i < std::min(lines.size(), line + 2); ++i)
      statement += lines[i];
    EXPECT_NE(statement.find(c.text), std::string::npos) << file << ":" << line << " is\n" << statement;
  }
}

}  // namespace
