// Helpers of the XML layer's tests: a private temporary folder and file access.
#pragma once

#include "platform/base/Text.h"
#include "platform/xml/XmlDom.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quarn::test {

// Gives the XML tests a scratch folder that is deleted with its contents at the end of the scope,
// whole-file binary access, and conversions between UTF-8 strings and the UTF-16 strings and
// variants of the DOM interfaces. Tests write text in UTF-8: Bstr takes it in, Utf8 brings it
// back. A failed call in NewDocument, NewElement or Text is recorded by EXPECT and the test runs
// on.
class TempFolder {
public:
  TempFolder()
  {
    // mkdtemp overwrites the six X in place, so the pattern has to be a writable string and not a
    // literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "quarn-xml-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(m_path); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
  const std::filesystem::path& Path() const { return m_path; }

private:
  std::filesystem::path m_path;
};

inline std::string ReadBytes(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, flushed and closed when the statement ends, so a read straight after
// sees all the bytes.
inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes)
{
  std::ofstream(path, std::ios::binary) << bytes;
}

inline CComBSTR Bstr(const std::string& utf8)
{
  return CComBSTR(quarn::platform::Utf8ToUtf16(utf8).c_str());
}

inline std::string Utf8(BSTR s)
{
  return s ? quarn::platform::Utf16ToUtf8(std::u16string_view(s)) : std::string();
}

inline CComVariant PathVariant(const std::filesystem::path& path)
{
  return CComVariant(quarn::platform::Utf8ToUtf16(path.string()).c_str());
}

inline CComPtr<IXMLDOMDocument> NewDocument()
{
  CComPtr<IXMLDOMDocument> doc;
  EXPECT_EQ(S_OK, quarn::xml::CreateDocument(&doc));
  return doc;
}

inline CComPtr<IXMLDOMElement> NewElement(IXMLDOMDocument* doc, const char* name)
{
  CComPtr<IXMLDOMElement> e;
  EXPECT_EQ(S_OK, doc->createElement(Bstr(name), &e));
  return e;
}

inline CComPtr<IXMLDOMNode> Select(IXMLDOMNode* node, const char* query)
{
  CComPtr<IXMLDOMNode> found;
  node->selectSingleNode(Bstr(query), &found);
  return found;
}

inline std::string Text(IXMLDOMNode* node)
{
  CComBSTR t;
  EXPECT_EQ(S_OK, node->get_text(&t));
  return Utf8(t);
}

}  // namespace quarn::test
