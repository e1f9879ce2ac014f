// The DOM of the XML layer: building, declaration, typed values, moving nodes, loading
// (including refused documents) and late binding.
#include "XmlTestSupport.h"

#include "platform/com/VariantTime.h"

#include <cstdlib>
#include <filesystem>

using namespace quarn::test;

namespace {

// A document as Download builds it: declaration, root with version, one object element.
CComPtr<IXMLDOMDocument> InterchangeDocument(bool typed)
{
  // ASSERT_* can only be used in a function that returns void, so this helper uses EXPECT_*: a
  // failed step is recorded and building goes on.
  CComPtr<IXMLDOMDocument> doc = NewDocument();
  CComPtr<IXMLDOMProcessingInstruction> pi;
  EXPECT_EQ(S_OK, doc->createProcessingInstruction(Bstr("xml"), Bstr("version='1.0' encoding='UTF-8' standalone='yes'"),
                                                   &pi));
  EXPECT_EQ(S_OK, doc->appendChild(pi, nullptr));
  CComPtr<IXMLDOMElement> root = NewElement(doc, "Quarn");
  EXPECT_EQ(S_OK, root->setAttribute(Bstr("FileVersion"), CComVariant(u"1.0")));
  EXPECT_EQ(S_OK, doc->appendChild(root, nullptr));
  CComPtr<IXMLDOMElement> user = NewElement(doc, "User");
  EXPECT_EQ(S_OK, root->appendChild(user, nullptr));
  // The values cover markup characters and quotes in text, a negative number and a date. The date
  // starts as an empty variant and is filled in below, since it has to be computed first.
  struct {
    const char* name;
    const char* type;
    CComVariant value;
  } values[] = {
      {"Name", "string", CComVariant(u"Ann <&> \"B\"")},
      {"CardNumber", "i4", CComVariant(-42)},
      {"StartDate", "date", CComVariant()},
  };
  // A leap day at 13:00. The hour is there to tell the two forms apart: the typed date is saved as
  // 2024-02-29 without it, the untyped one as 2/29/2024 1:00:00 PM.
  SYSTEMTIME st{};
  st.wYear = 2024;
  st.wMonth = 2;
  st.wDay = 29;
  st.wHour = 13;
  // The date member is written directly, so the type tag has to be set by hand; without it the
  // variant would still count as empty.
  values[2].value.vt = VT_DATE;
  SystemTimeToVariantTime(&st, &values[2].value.date);
  for (auto& v : values) {
    CComPtr<IXMLDOMElement> e = NewElement(doc, v.name);
    // The data type is in place before the value is put, so the value is written in the form of
    // that type.
    if (typed) {
      EXPECT_EQ(S_OK, e->put_dataType(Bstr(v.type)));
    }
    EXPECT_EQ(S_OK, e->put_nodeTypedValue(v.value));
    EXPECT_EQ(S_OK, user->appendChild(e, nullptr));
  }
  return doc;
}

// Saves the same content once without and once with data types and compares the complete file, so
// indentation, line ends, attribute order and escaping are all part of what is checked.
TEST(XmlDom, SavedDocumentHasOneDeclarationAndTypedValuesInTheDataTypesNamespace)
{
  TempFolder dir;
  for (bool typed : {false, true}) {
    CComPtr<IXMLDOMDocument> doc = InterchangeDocument(typed);
    ASSERT_EQ(S_OK, doc->save(PathVariant(dir / "out.xml")));
    // dt stops inside the open quote of dt:dt, and typedAttr adds the type name and the closing
    // quote. For "i4" the element gets the namespace declaration followed by dt:dt="i4"; untyped
    // elements get nothing. The namespace is declared on each typed element, not once on the root.
    const std::string dt = typed ? " xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" dt:dt=\"" : "";
    auto typedAttr = [&](const char* t) { return typed ? dt + t + "\"" : std::string(); };
    // The declaration was given with single quotes and is written with double ones. In element
    // text <, > and & are escaped, while quotes stay as they are.
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Quarn FileVersion=\"1.0\">\n"
        "  <User>\n"
        "    <Name" +
            typedAttr("string") +
            ">Ann &lt;&amp;&gt; \"B\"</Name>\n"
            "    <CardNumber" +
            typedAttr("i4") +
            ">-42</CardNumber>\n"
            "    <StartDate" +
            typedAttr("date") + ">" + (typed ? "2024-02-29" : "2/29/2024 1:00:00 PM") +
            "</StartDate>\n"
            "  </User>\n"
            "</Quarn>\n",
        ReadBytes(dir / "out.xml"))
        << (typed ? "typed" : "untyped");
  }
}

// Takes the typed document through a file and reads it back, so types and values can only come
// from what was saved, not from the objects that built it.
TEST(XmlDom, LoadedDocumentGivesBackTypedValuesAttributesAndText)
{
  TempFolder dir;
  ASSERT_EQ(S_OK, InterchangeDocument(true)->save(PathVariant(dir / "typed.xml")));
  CComPtr<IXMLDOMDocument> doc = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, doc->load(PathVariant(dir / "typed.xml"), &ok));
  EXPECT_EQ(VARIANT_TRUE, ok);

  CComPtr<IXMLDOMNode> root = Select(doc, "Quarn");
  ASSERT_TRUE(root);
  CComPtr<IXMLDOMNamedNodeMap> attrs;
  ASSERT_EQ(S_OK, root->get_attributes(&attrs));
  CComPtr<IXMLDOMNode> version;
  ASSERT_EQ(S_OK, attrs->getNamedItem(Bstr("FileVersion"), &version));
  CComVariant v;
  EXPECT_EQ(S_OK, version->get_nodeValue(&v));
  EXPECT_EQ("1.0", Utf8(v.bstrVal));
  // A name that is not there is no error: the result is S_FALSE and the pointer stays null, so
  // callers must not rely on a FAILED check alone.
  CComPtr<IXMLDOMNode> missing;
  EXPECT_EQ(S_FALSE, attrs->getNamedItem(Bstr("Other"), &missing));
  EXPECT_FALSE(missing);

  CComPtr<IXMLDOMNode> number = Select(root, "User/CardNumber");
  ASSERT_TRUE(number);
  CComVariant n;
  // The dt:dt attribute decides the variant type: "i4" makes the text -42 a VT_I4 rather than a
  // string.
  ASSERT_EQ(S_OK, number->get_nodeTypedValue(&n));
  EXPECT_EQ(VT_I4, n.vt);
  EXPECT_EQ(-42, n.lVal);
  CComVariant elementValue;
  EXPECT_EQ(S_FALSE, number->get_nodeValue(&elementValue)) << "an element has no node value";
  EXPECT_EQ(VT_NULL, elementValue.vt);

  CComVariant date;
  // The document was built with 13:00, but the saved text holds only the day, so the hour comes
  // back as 0.
  ASSERT_EQ(S_OK, Select(root, "User/StartDate")->get_nodeTypedValue(&date));
  ASSERT_EQ(VT_DATE, date.vt);
  SYSTEMTIME st{};
  VariantTimeToSystemTime(date.date, &st);
  EXPECT_EQ(2024, st.wYear);
  EXPECT_EQ(29, st.wDay);
  EXPECT_EQ(0, st.wHour) << "a date value has no time of day";

  CComVariant dtName;
  EXPECT_EQ(S_OK, Select(root, "User/Name")->get_dataType(&dtName));
  EXPECT_EQ("string", Utf8(dtName.bstrVal));
  EXPECT_EQ("Ann <&> \"B\"", Text(Select(root, "User/Name")));
  EXPECT_FALSE(Select(root, "User/Nothing"));
  // Two different outcomes: a valid query that matches nothing gives S_FALSE, one that cannot be
  // parsed gives E_FAIL.
  EXPECT_EQ(S_FALSE, root->selectSingleNode(Bstr("Nothing"), &missing));
  EXPECT_EQ(E_FAIL, root->selectSingleNode(Bstr("User/["), &missing)) << "a broken query";
}

TEST(XmlDom, ElementMovesBetweenDocumentsAndKeepsItsDocumentAlive)
{
  // Declared outside the block so that both elements outlive the only direct reference to their
  // document.
  CComPtr<IXMLDOMElement> orphan;
  CComPtr<IXMLDOMElement> child;
  {
    CComPtr<IXMLDOMDocument> source = NewDocument();
    orphan = NewElement(source, "User");
    child = NewElement(source, "Name");
    ASSERT_EQ(S_OK, child->put_text(Bstr("x")));
    ASSERT_EQ(S_OK, orphan->appendChild(child, nullptr));
  }  // the source document is released; its element keeps it alive
  // The element was created by the source document but never appended to it, so it has no parent,
  // although it does have an owner.
  CComPtr<IXMLDOMNode> parent;
  EXPECT_EQ(S_FALSE, orphan->get_parentNode(&parent));

  CComPtr<IXMLDOMDocument> target = NewDocument();
  CComPtr<IXMLDOMElement> root = NewElement(target, "Quarn");
  ASSERT_EQ(S_OK, target->appendChild(root, nullptr));
  ASSERT_EQ(S_OK, root->appendChild(orphan, nullptr));
  // From here on the tree alone holds the moved element, and the text below shows that it is still
  // complete. The child stays referenced to check its owner afterwards.
  orphan.Release();
  CComBSTR xml;
  ASSERT_EQ(S_OK, target->get_xml(&xml));
  EXPECT_EQ("<Quarn><User><Name>x</Name></User></Quarn>\n", Utf8(xml));
  // The child held across the move now belongs to the target document.
  CComPtr<IXMLDOMDocument> owner;
  ASSERT_EQ(S_OK, child->get_ownerDocument(&owner));
  // Both pointers reach IUnknown by way of IXMLDOMNode, so they name the same base of the object
  // and equal addresses mean the same document.
  EXPECT_EQ(static_cast<IUnknown*>(static_cast<IXMLDOMNode*>(target)),
            static_cast<IUnknown*>(static_cast<IXMLDOMNode*>(owner)));

  CComPtr<IXMLDOMElement> second = NewElement(target, "Second");
  EXPECT_EQ(E_FAIL, target->appendChild(second, nullptr)) << "one document element only";
  CComPtr<IXMLDOMNode> user = Select(root, "User");
  // User is a child of root, so this append would close a cycle in the tree.
  EXPECT_EQ(E_FAIL, user->appendChild(root, nullptr)) << "a node cannot go below itself";
  EXPECT_EQ(E_INVALIDARG, root->appendChild(nullptr, nullptr));
}

// Elements appended with their text directly (short texts are held inside their text node)
// equal the ones built node by node, and their text can still be read, changed, copied into
// a parsed document and moved into another document.
TEST(XmlDom, TextElementsAppendedDirectlyEqualTheOnesBuiltNodeByNode)
{
  // The lengths matter as much as the characters: 15 and 16 characters sit side by side, and the
  // letters a to m with the check mark are 14 UTF-16 units but 16 bytes in UTF-8, so a length
  // taken in the wrong unit shows up. The text with a NUL inside needs its explicit length of 5,
  // and 300 characters is far from short.
  const std::u16string texts[] = {
      u"",
      u"x",
      u"<&> \"q\"",
      u"123456789012345",
      u"1234567890123456",
      u"Zo\u00eb \u2713 and \u00e9",
      u"abcdefghijklm\u2713",
      std::u16string(u"ab\0cd", 5),
      std::u16string(300, u'w'),
  };
  CComPtr<IXMLDOMDocument> built = NewDocument(), direct = NewDocument();
  CComPtr<IXMLDOMElement> builtRoot = NewElement(built, "Event"), directRoot = NewElement(direct, "Event");
  ASSERT_EQ(S_OK, built->appendChild(builtRoot, nullptr));
  ASSERT_EQ(S_OK, direct->appendChild(directRoot, nullptr));
  for (const std::u16string& text : texts) {
    CComPtr<IXMLDOMElement> e = NewElement(built, "Field");
    // Length and pointer are passed together, because a string taken from the pointer alone would
    // end at the embedded NUL.
    ASSERT_EQ(S_OK, e->put_text(CComBSTR(static_cast<int>(text.size()), text.data())));
    ASSERT_EQ(S_OK, builtRoot->appendChild(e, nullptr));
    ASSERT_EQ(S_OK, quarn::xml::AppendTextElement(directRoot, u"Field", text));
  }
  CComBSTR builtXml, directXml;
  ASSERT_EQ(S_OK, built->get_xml(&builtXml));
  ASSERT_EQ(S_OK, direct->get_xml(&directXml));
  EXPECT_EQ(Utf8(builtXml), Utf8(directXml));

  // XPath counts from 1, so Field[2] is texts[1], the "x".
  CComPtr<IXMLDOMNode> second = Select(directRoot, "Field[2]");
  ASSERT_TRUE(second);
  EXPECT_EQ("x", Text(second));
  CComPtr<IXMLDOMNode> text;
  ASSERT_EQ(S_OK, second->get_firstChild(&text));
  // Replaces the short text with a long one through the text node itself, then with a short one
  // again through the element. The final "y" is what the moved document must contain.
  ASSERT_EQ(S_OK, text->put_nodeValue(CComVariant(u"a text longer than the node holds")));
  EXPECT_EQ("a text longer than the node holds", Text(second));
  ASSERT_EQ(S_OK, second->put_text(Bstr("y")));

  // Moved into a document of its own, then the whole written and read back.
  CComPtr<IXMLDOMDocument> target = NewDocument();
  CComPtr<IXMLDOMElement> targetRoot = NewElement(target, "Quarn");
  ASSERT_EQ(S_OK, target->appendChild(targetRoot, nullptr));
  // Appending takes the root out of its old document, which is released next, so the texts must
  // survive without the document they were made in.
  ASSERT_EQ(S_OK, targetRoot->appendChild(directRoot, nullptr));
  direct.Release();
  CComBSTR moved;
  ASSERT_EQ(S_OK, target->get_xml(&moved));
  CComPtr<IXMLDOMDocument> parsed = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, parsed->loadXML(moved, &ok));
  ASSERT_EQ(VARIANT_TRUE, ok);
  CComBSTR reparsed;
  ASSERT_EQ(S_OK, parsed->get_xml(&reparsed));
  EXPECT_EQ(Utf8(moved), Utf8(reparsed));
  std::string expected = Utf8(builtXml);
  // "<Field>x</Field>" is 7 + 1 + 8 = 16 characters long. The built document still has the "x"
  // that was changed to "y" in the other one.
  expected.replace(expected.find("<Field>x</Field>"), 16, "<Field>y</Field>");
  // get_xml ends its text with a line feed; it is cut off here because the content now sits inside
  // Quarn, and only the outer end has one.
  EXPECT_EQ("<Quarn>" + expected.substr(0, expected.size() - 1) + "</Quarn>\n", Utf8(moved));

  long children = 0;
  CComPtr<IXMLDOMNode> before;
  ASSERT_EQ(S_OK, builtRoot->get_firstChild(&before));
  // A name may not start with a digit. This call and the next must both fail without touching the
  // tree, which the count below proves.
  EXPECT_EQ(E_FAIL, quarn::xml::AppendTextElement(builtRoot, u"1st", u"x")) << "not an XML name";
  EXPECT_EQ(E_INVALIDARG, quarn::xml::AppendTextElement(nullptr, u"Field", u"x"));
  for (CComPtr<IXMLDOMNode> c = before; c;) {
    ++children;
    // A new pointer for each pass: after the last child it stays null, which ends the loop. The
    // nine texts must give nine children.
    CComPtr<IXMLDOMNode> next;
    c->get_nextSibling(&next);
    c = next;
  }
  EXPECT_EQ(static_cast<long>(std::size(texts)), children) << "nothing appended on a failure";
}

// Each failing source is loaded over a document that already has content, so the test shows that
// the old content is gone and not merely that the load failed.
TEST(XmlDom, BadInputLeavesAnEmptyDocumentAndReportsFalse)
{
  TempFolder dir;
  WriteBytes(dir / "broken.xml", "<Quarn><User></Quarn>");
  // file chooses the method: true passes the source to load as a name, false passes it to loadXML
  // as the markup itself.
  struct Case {
    const char* what;
    std::string source;
    bool file;
  } cases[] = {
      {"malformed file", (dir / "broken.xml").string(), true},
      {"missing file", (dir / "none.xml").string(), true},
      {"http URL", "http://127.0.0.1:9/x.xml", true},
      {"file URL", "file://" + (dir / "broken.xml").string(), true},
      {"malformed string", "<a><b></a>", false},
      {"empty string", "", false},
  };
  for (const Case& c : cases) {
    CComPtr<IXMLDOMDocument> doc = NewDocument();
    // Starts as true, so the false expected below has to be written by the failing call.
    VARIANT_BOOL ok = VARIANT_TRUE;
    ASSERT_EQ(S_OK, doc->loadXML(Bstr("<Old/>"), &ok));
    HRESULT hr = c.file ? doc->load(CComVariant(Bstr(c.source)), &ok) : doc->loadXML(Bstr(c.source), &ok);
    // S_FALSE is a success code, so FAILED(hr) would miss a refused document; callers have to look
    // at the flag or compare with S_OK.
    EXPECT_EQ(S_FALSE, hr) << c.what;
    EXPECT_EQ(VARIANT_FALSE, ok) << c.what;
    CComPtr<IXMLDOMElement> root;
    EXPECT_EQ(S_FALSE, doc->get_documentElement(&root)) << c.what;
    CComBSTR reason;
    doc->get_parseErrorReason(&reason);
    EXPECT_FALSE(Utf8(reason).empty()) << c.what;
  }
}

TEST(XmlDom, DocumentsWithEntitiesAreRefusedWithoutReadingAnything)
{
  for (const char* name : {"external-entity.xml", "billion-laughs.xml"}) {
    CComPtr<IXMLDOMDocument> doc = NewDocument();
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(S_FALSE, doc->load(PathVariant(std::filesystem::path(QUARN_XML_FIXTURES) / name), &ok)) << name;
    EXPECT_EQ(VARIANT_FALSE, ok);
    CComBSTR xml;
    // Reading the text still works after a refusal. It must hold neither content pulled in from
    // outside nor expanded entity text.
    ASSERT_EQ(S_OK, doc->get_xml(&xml));
    EXPECT_EQ(std::string::npos, Utf8(xml).find("root:")) << name;
    EXPECT_EQ(std::string::npos, Utf8(xml).find("lollol")) << name;
  }
}

TEST(XmlDom, ReachableByNameThroughIDispatch)
{
  CComPtr<IXMLDOMDocument> doc = NewDocument();
  CComPtr<IDispatch> disp;
  ASSERT_EQ(S_OK, doc->QueryInterface(quarn::com::iid_v<IDispatch>, reinterpret_cast<void**>(&disp)));
  // Calls a member as a script would: the name is turned into an id, then the id is invoked with
  // the arguments. Callers list the arguments in their natural order.
  auto call = [&](const char* name, WORD flags, std::vector<CComVariant> args, VARIANT* result) {
    // names holds only a bare pointer into this string, so the string has to live until the lookup
    // is done.
    CComBSTR n = Bstr(name);
    LPOLESTR names[] = {n.m_str};
    DISPID id = 0;
    EXPECT_EQ(S_OK, disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)) << name;
    // DISPPARAMS expects the last argument first. The copies are plain VARIANTs that own nothing;
    // args keeps the strings alive during Invoke and frees them once.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
  };
  CComVariant ok;
  ASSERT_EQ(S_OK, call("loadXML", DISPATCH_METHOD, {CComVariant(u"<Quarn><User>7</User></Quarn>")}, &ok));
  EXPECT_EQ(VARIANT_TRUE, ok.boolVal);
  CComVariant node;
  ASSERT_EQ(S_OK, call("selectSingleNode", DISPATCH_METHOD, {CComVariant(u"Quarn/User")}, &node));
  // A node comes back as a bare IDispatch, and the typed interface has to be asked for. The
  // variant keeps its own reference and releases it.
  ASSERT_EQ(VT_DISPATCH, node.vt);
  CComPtr<IXMLDOMElement> element;
  EXPECT_EQ(S_OK, node.pdispVal->QueryInterface(quarn::com::iid_v<IXMLDOMElement>, reinterpret_cast<void**>(&element)));
  EXPECT_EQ("7", Text(element));
  // A document is not an element.
  CComPtr<IXMLDOMElement> notElement;
  EXPECT_EQ(E_NOINTERFACE,
            doc->QueryInterface(quarn::com::iid_v<IXMLDOMElement>, reinterpret_cast<void**>(&notElement)));
}

TEST(XmlDom, SaveReplacesAFileOnlyWhenItCanWriteIt)
{
  TempFolder dir;
  CComPtr<IXMLDOMDocument> doc = InterchangeDocument(false);
  WriteBytes(dir / "old.xml", "old");
  ASSERT_EQ(S_OK, doc->save(PathVariant(dir / "old.xml")));
  EXPECT_NE("old", ReadBytes(dir / "old.xml"));
  // The folder is missing, so nothing can be created there; the error must come back to the caller
  // instead of the folder being made.
  EXPECT_TRUE(FAILED(doc->save(PathVariant(dir / "no-such-folder" / "x.xml"))));
  EXPECT_EQ(E_INVALIDARG, quarn::xml::WriteFileReplacing(u"", "x"));
  // Counts the entries directly in the folder. Only old.xml may be there, after one save that
  // worked and two writes that failed.
  size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.Path()))
    ++files;
  EXPECT_EQ(1u, files) << "no temporary file is left behind";
}

// Save As onto a file that is there: a read-only one (mode 0444, refused even as root, where
// the rename would pass over it) is left as it was, bytes and mode; a writable one is replaced
// and keeps its mode rather than taking the new file's.
TEST(XmlDom, SaveLeavesAReadOnlyFileAndKeepsAWritableOnesMode)
{
  TempFolder dir;
  CComPtr<IXMLDOMDocument> doc = InterchangeDocument(false);
  // The first two modes lack the owner's write bit. The other two differ from each other, so no
  // single default mode for new files could pass both cases.
  const struct {
    std::filesystem::perms mode;
    bool replaced;
  } cases[] = {{std::filesystem::perms(0444), false},
               {std::filesystem::perms(0400), false},
               {std::filesystem::perms(0640), true},
               {std::filesystem::perms(0604), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    const auto path = dir / "kept.xml";
    // Each case starts with a new file, so neither content nor mode carries over from the case
    // before.
    std::filesystem::remove(path);
    WriteBytes(path, "old");
    std::filesystem::permissions(path, c.mode);
    const HRESULT hr = doc->save(PathVariant(path));
    EXPECT_EQ(c.replaced ? S_OK : E_ACCESSDENIED, hr);
    // Checks the bytes apart from the result code: a refused save must leave "old" in place, and a
    // successful one must really have changed it.
    EXPECT_EQ(c.replaced, ReadBytes(path) != "old");
    // The mask keeps only the read, write and execute bits for owner, group and others.
    EXPECT_EQ(c.mode, std::filesystem::status(path).permissions() & std::filesystem::perms::all);
    std::filesystem::permissions(path, std::filesystem::perms(0644));
  }
  // All four cases used the same name, so one entry is right; a second would be a leftover from a
  // refused or a finished save.
  size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.Path()))
    ++files;
  EXPECT_EQ(1u, files) << "no temporary file is left behind";
}

}  // namespace
