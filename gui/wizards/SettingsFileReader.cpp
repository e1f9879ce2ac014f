/*
 * Turns a CSV or XML settings source into a SettingsContents preview and decides whether an
 * account may hand out the users that a source brings. ReadCsvFile and ReadXmlFile load the source
 * and pass it to ReadCsvBytes and ReadSettingsDocument, which empty contents first and fill it
 * only once the source has proved usable, so a false result leaves it empty. Fields stay text or
 * absent until FieldNumber turns one into a number. The MayHandOut functions do not use the
 * preview: they go through the import's own readers in quarn::api and judge levels by
 * MayHandOutUserLevel.
 */
#include "SettingsFileReader.h"

#include "PageUserShared.h"

#include "api/objects/UserImport.h"

#include "gui/shell/base/BstrText.h"
#include "platform/base/FileRead.h"
#include "platform/base/Text.h"
#include "platform/xml/XmlDom.h"

#include <QString>

#include <array>
#include <string>
#include <vector>

namespace transfer {

namespace {

constexpr std::size_t kMaxFields = 15;
constexpr std::size_t kFieldBytes = 40;         // a field of 40 bytes is one too many
// Field numbers count from 0, so a line's last field number equals its count of separators:
// a,b,c,d,e has four and ends in field 4.
constexpr std::size_t kMinFieldNumber = 4;      // the file needs a line of five fields
constexpr std::size_t kPreviewFieldNumber = 3;  // a line of four fields is a user

// Splits the text into lines as the list reads them and hands each completed line's fields
// to line; text after the last line feed is no line. With limits, a line of more than 15
// fields or a field of 40 bytes ends the split with false.
template <class Line>
bool SplitLines(std::string_view bytes, bool limits, Line&& line)
{
  std::array<std::string, kMaxFields> fields;
  std::size_t field = 0;
  bool quoted = false;
  for (const char c : bytes) {
    // Tested before the byte is looked at: a 40-byte field fails on whatever follows it, even a
    // line feed, while 39 bytes and a line feed pass.
    if (limits && fields[field].size() >= kFieldBytes)
      return false;
    if (c == '\n') {
      line(fields, field);
      // The strings are reused for the next line, whose bytes would otherwise be appended to this
      // line's.
      for (std::string& text : fields)
        text.clear();
      field = 0;
    } else if (c == '\r') {
      continue;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ',' || c == ';')) {
      // Fourteen separators lead to field 14, the last one; the fifteenth must end the split
      // before fields[15] is touched.
      if (++field == kMaxFields)
        return false;  // also without limits: the fields are fixed (the checked pass refused it)
    } else {
      fields[field].push_back(c);
    }
  }
  return true;
}

// Null when parent is null or nothing matches, so lookups can be chained. selectSingleNode reports
// no match as S_FALSE, a success code, hence the test against S_OK.
CComPtr<IXMLDOMNode> Select(IXMLDOMNode* parent, const char16_t* name)
{
  CComPtr<IXMLDOMNode> node;
  if (parent && parent->selectSingleNode(CComBSTR(name), &node) != S_OK)
    node.Release();
  return node;
}

// The text of the user's field element; none when the user has no such element.
std::optional<std::u16string> FieldText(IXMLDOMNode* user, const char16_t* name)
{
  CComPtr<IXMLDOMNode> field = Select(user, name);
  CComBSTR text;
  if (!field || FAILED(field->get_text(&text)))
    return std::nullopt;
  // A null BSTR counts as an empty string, so an element without text gives empty text, distinct
  // from the nullopt of a missing element.
  return std::u16string(text ? text.m_str : u"", text ? text.Length() : 0);
}

bool HasVersion(IXMLDOMNode* root, std::u16string_view expected)
{
  CComQIPtr<IXMLDOMElement> element(root);
  CComVariant version;
  // A missing attribute gives S_FALSE, which FAILED would let through.
  if (!element || element->getAttribute(CComBSTR(u"FileVersion"), &version) != S_OK ||
      FAILED(version.ChangeType(VT_BSTR)) || !version.bstrVal)
    return false;
  const QString text = quarn::shell::FromBstr(version.bstrVal);
  return text.compare(QString::fromStdU16String(std::u16string(expected)), Qt::CaseInsensitive) == 0;
}

}  // namespace

bool IsCsvFileName(std::u16string_view fileName)
{
  // Only the last dot counts: "users.csv.xml" is not CSV, "USERS.CSV" is.
  const std::size_t dot = fileName.rfind(u'.');
  return dot != std::u16string_view::npos &&
         QString::fromUtf16(fileName.data() + dot, static_cast<qsizetype>(fileName.size() - dot))
                 .compare(QStringLiteral(".csv"), Qt::CaseInsensitive) == 0;
}

LONG FieldNumber(const std::optional<std::u16string>& field)
{
  if (!field)
    return 0;
  bool ok = false;
  // The whole trimmed text must be a number that fits an int: " 12 " gives 12, while "12a", an
  // empty field and "3000000000" give 0.
  const int value = QString::fromStdU16String(*field).trimmed().toInt(&ok, 10);
  return ok ? value : 0;
}

bool ReadCsvBytes(std::string_view bytes, SettingsContents& contents)
{
  contents = {};
  std::size_t lines = 0;
  std::size_t widest = 0;
  // The first pass only checks and measures, so a list that turns out bad on its last line leaves
  // no users behind.
  const bool sound = SplitLines(bytes, true, [&](const auto&, std::size_t field) {
    ++lines;
    widest = std::max(widest, field);
  });
  if (!sound || lines == 0 || widest < kMinFieldNumber)
    return false;

  contents.holdsUsers = true;
  SplitLines(bytes, false, [&](const std::array<std::string, kMaxFields>& fields, std::size_t field) {
    if (field < kPreviewFieldNumber)
      return;
    auto text = [&](std::size_t index) -> std::optional<std::u16string> {
      // Fields beyond the line's last one are absent rather than empty: in a line of four fields,
      // card type and user group are nullopt.
      if (index > field)
        return std::nullopt;
      return quarn::platform::AnsiToUtf16(fields[index]);
    };
    contents.users.push_back({text(3), text(4), text(0), text(1), text(2), text(5)});
  });
  return true;
}

bool ReadCsvFile(std::u16string_view path, SettingsContents& contents)
{
  contents = {};
  std::string bytes;
  if (quarn::platform::ReadRegularFile(quarn::platform::Utf16ToUtf8(path), quarn::platform::kMaxImportFileSize,
                                       bytes) != quarn::platform::FileReadResult::Ok)
    return false;
  return !bytes.empty() && ReadCsvBytes(bytes, contents);
}

bool ReadSettingsDocument(IXMLDOMDocument* document, std::u16string_view expectedVersion, SettingsContents& contents)
{
  contents = {};
  CComPtr<IXMLDOMNode> root = Select(document, u"Quarn");
  // The old form writes its element names in lower case (its group id excepted).
  const bool oldForm = !root;
  if (root) {
    if (!HasVersion(root, expectedVersion))
      return false;
  } else {
    root = Select(document, u"qr9");
    if (!root)
      return false;
  }
  // Picks the element name for the form found; the comparison with it below respects letter case.
  auto named = [oldForm](const char16_t* current, const char16_t* old) { return oldForm ? old : current; };
  CComPtr<IXMLDOMNode> reader = Select(root, u"ProximityReader");
  if (!reader)
    reader = root;

  if (CComPtr<IXMLDOMNode> database = Select(reader, named(u"UserDatabase", u"users"))) {
    // Set by the element alone, so a user database without users still counts as holding users.
    contents.holdsUsers = true;
    const std::u16string_view userName = named(u"User", u"user");
    CComPtr<IXMLDOMNode> child;
    database->get_firstChild(&child);
    while (child) {
      LONG type = 0;
      CComBSTR name;
      // Comments and white space between the users are siblings too, so the node type and name are
      // tested before a child is read as a user.
      if (SUCCEEDED(child->get_nodeType(&type)) && type == NODE_ELEMENT && SUCCEEDED(child->get_nodeName(&name)) &&
          name && std::u16string_view(name.m_str) == userName) {
        contents.users.push_back({FieldText(child, named(u"Level", u"level")),
                                  FieldText(child, named(u"CardType", u"cardtype")),
                                  FieldText(child, named(u"FacilityCode", u"facilitycode")),
                                  FieldText(child, named(u"CardNumber", u"cardnumber")),
                                  FieldText(child, named(u"Name", u"name")), FieldText(child, u"UserGroupID")});
      }
      CComPtr<IXMLDOMNode> next;
      child->get_nextSibling(&next);
      child = next;
    }
  }
  contents.holdsParameters = Select(reader, named(u"ParameterDatabase", u"parameters")) != nullptr;
  return true;
}

bool ReadXmlFile(std::u16string_view path, std::u16string_view expectedVersion, SettingsContents& contents)
{
  contents = {};
  CComPtr<IXMLDOMDocument> document;
  if (FAILED(quarn::xml::CreateDocument(&document)) || !document)
    return false;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // A file that cannot be read or parsed leaves an empty document, which is no settings
  // document.
  if (FAILED(document->load(CComVariant(std::u16string(path).c_str()), &loaded)))
    return false;
  return ReadSettingsDocument(document, expectedVersion, contents);
}

bool MayHandOutUserLevel(LONG accountLevel, LONG userLevel)
{
  return accountLevel != llUser || !userwizard::IsInstallerOnlyLevel(userLevel);
}

bool MayHandOutImportedUsers(LONG accountLevel, IXMLDOMNode* element)
{
  if (accountLevel != llUser)
    return true;
  // One refused user refuses the whole element; an element without users passes.
  for (const CComPtr<IXMLDOMNode>& user : quarn::api::ReaderImportedUsers(element)) {
    LONG level = ulNormalUser;
    const HRESULT hr = quarn::api::ReadImportedLevel(user, &level);
    if (FAILED(hr) || !MayHandOutUserLevel(accountLevel, level))
      return false;
  }
  return true;
}

bool MayHandOutCsvUsers(LONG accountLevel, std::string_view bytes)
{
  if (accountLevel != llUser)
    return true;
  // Uses the import's CSV reader instead of SplitLines, so that the lines judged here are the
  // lines the import would store.
  quarn::api::CUserCsvReader csv(bytes.data(), bytes.size());
  if (!csv.Check())
    return true;
  std::vector<std::string> fields;
  while (csv.Next(fields)) {
    // Lines too short to be a user carry no level to judge and must not cause a refusal.
    if (fields.size() < quarn::api::CUserCsvReader::kMinUserFields)
      continue;
    bool digits = false;
    const LONG level = quarn::api::CUserCsvReader::LineLevel(fields, &digits);
    if (!digits || !MayHandOutUserLevel(accountLevel, level))
      return false;
  }
  return true;
}

}  // namespace transfer
