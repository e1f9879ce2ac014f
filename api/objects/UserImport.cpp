/*
 * Reads users for import from two sources, a CSV text and an XML document. For CSV, Check and Next
 * share ParseLine, but Check walks with a position of its own, so it can run before or between
 * calls of Next without moving the reader. For XML, ReaderImportedUsers narrows the given element
 * to the reader, then to its user database, and ImportedUserElements lists the users there.
 */
#include "UserImport.h"

#include "exchange/ElementRead.h"

#include <climits>
#include <string_view>

namespace quarn::api {

// Splits one line in a single pass: 7,"a;b",3 gives the fields 7, a;b and 3, and an empty line
// gives one empty field. A field or line over its limit fails before *pos is written; an open
// quote fails after *pos has moved behind the line.
bool CUserCsvReader::ParseLine(std::size_t* pos, std::vector<std::string>& fields) const
{
  fields.assign(1, std::string());
  bool quoted = false;
  std::size_t i = *pos;
  for (; i < m_size; ++i) {
    const char c = m_data[i];
    if (c == '\n')
      break;
    if (c == '\r')
      continue;
    if (c == '"') {
      // Only inside a quoted part do two quotes give one. Outside, the first opens and the second
      // closes, so a field of just two quotes is empty.
      if (quoted && i + 1 < m_size && m_data[i + 1] == '"') {
        ++i;  // a doubled quote inside a quoted part is one quote
      } else {
        quoted = !quoted;
        continue;
      }
    } else if (!quoted && (c == ',' || c == ';')) {
      if (fields.size() == kMaxFields)
        return false;
      fields.emplace_back();
      continue;
    }
    if (fields.back().size() == kMaxFieldLength)
      return false;
    fields.back().push_back(c);
  }
  *pos = i < m_size ? i + 1 : m_size;
  return !quoted;
}

bool CUserCsvReader::Check(std::size_t* users) const
{
  std::size_t count = 0;
  std::vector<std::string> fields;
  // Each successful ParseLine moves pos forward, which ends the loop. A line feed at the very end
  // leaves pos at m_size and adds no empty line.
  for (std::size_t pos = 0; pos < m_size;) {
    if (!ParseLine(&pos, fields))
      return false;
    if (fields.size() >= kMinUserFields)
      ++count;
  }
  if (users)
    *users = count;
  return true;
}

bool CUserCsvReader::Next(std::vector<std::string>& fields)
{
  if (m_pos >= m_size)
    return false;
  return ParseLine(&m_pos, fields);
}

LONG CUserCsvReader::FieldNumber(const std::string& field, bool* digits)
{
  std::size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t'))
    ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-'))
    negative = field[i++] == '-';
  if (digits)
    *digits = i < field.size() && field[i] >= '0' && field[i] <= '9';
  long long value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    value = value * 10 + (field[i] - '0');
    // Capping at 2147483648 on each digit keeps long digit runs from overflowing, yet lets
    // -2147483648 through exactly; a positive value is cut to 2147483647 below.
    if (value > static_cast<long long>(INT_MAX) + 1)
      value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative)
    value = -value;
  if (value > INT_MAX)
    value = INT_MAX;
  return static_cast<LONG>(value);
}

LONG CUserCsvReader::LineLevel(const std::vector<std::string>& fields, bool* digits)
{
  // Fewer than four fields also select index 3, which lies past their end and gives 0 without
  // digits.
  const std::size_t index = fields.size() == kMinUserFields ? 2 : 3;
  if (index >= fields.size()) {
    if (digits)
      *digits = false;
    return 0;
  }
  return FieldNumber(fields[index], digits);
}

namespace {

// The child element of parent called name; null when there is none.
CComPtr<IXMLDOMNode> Child(IXMLDOMNode* parent, const char16_t* name)
{
  CComPtr<IXMLDOMNode> node;
  // A search without a match returns S_FALSE, a success code, hence the comparison with S_OK.
  if (!parent || parent->selectSingleNode(CComBSTR(name), &node) != S_OK)
    node.Release();
  return node;
}

// The child elements of parent with that name, in their order.
std::vector<CComPtr<IXMLDOMNode>> ChildElements(IXMLDOMNode* parent, std::u16string_view name)
{
  // Direct children only, with names compared case-sensitively. parent must not be null.
  std::vector<CComPtr<IXMLDOMNode>> nodes;
  CComPtr<IXMLDOMNode> child;
  parent->get_firstChild(&child);
  while (child) {
    CComBSTR tag;
    LONG type = 0;
    child->get_nodeType(&type);
    if (type == NODE_ELEMENT && SUCCEEDED(child->get_nodeName(&tag)) && tag &&
        std::u16string_view(tag.m_str, tag.Length()) == name)
      nodes.push_back(child);
    CComPtr<IXMLDOMNode> next;
    child->get_nextSibling(&next);
    child = next;
  }
  return nodes;
}

}  // namespace

CComPtr<IXMLDOMNode> ImportedReaderElement(IXMLDOMNode* element)
{
  CComPtr<IXMLDOMNode> reader = Child(element, u"ProximityReader");
  return reader ? reader : CComPtr<IXMLDOMNode>(element);
}

CComPtr<IXMLDOMNode> ImportedUserDatabase(IXMLDOMNode* readerElement)
{
  CComPtr<IXMLDOMNode> database = Child(readerElement, u"UserDatabase");
  return database ? database : Child(readerElement, u"users");
}

std::vector<CComPtr<IXMLDOMNode>> ImportedUserElements(IXMLDOMNode* element)
{
  if (!element)
    return {};
  // The database's own element, or the element holding it; the users may also stand right
  // under the given element.
  CComPtr<IXMLDOMNode> database;
  CComBSTR tag;
  element->get_nodeName(&tag);
  // The view points into tag, which must stay alive and unchanged while name is used.
  const std::u16string_view name = tag ? std::u16string_view(tag.m_str, tag.Length()) : std::u16string_view();
  if (name == u"UserDatabase" || name == u"userdatabase")
    database = element;
  else if (!(database = Child(element, u"UserDatabase")) && !(database = Child(element, u"userdatabase")))
    database = element;
  std::vector<CComPtr<IXMLDOMNode>> users = ChildElements(database, u"User");
  if (users.empty())
    users = ChildElements(database, u"user");
  return users;
}

// Without a database element the result is empty: users standing right under the reader element
// are not taken, unlike in ImportedUserElements.
std::vector<CComPtr<IXMLDOMNode>> ReaderImportedUsers(IXMLDOMNode* element)
{
  if (!element)
    return {};
  CComPtr<IXMLDOMNode> database = ImportedUserDatabase(ImportedReaderElement(element));
  return database ? ImportedUserElements(database) : std::vector<CComPtr<IXMLDOMNode>>();
}

HRESULT ReadImportedLevel(IXMLDOMNode* user, LONG* level)
{
  return ReadChildLong(user, u"Level", level);
}

}  // namespace quarn::api
