// Stylesheets: compiled once, string parameters, output as a string or streamed to a file; no
// file or network access.
#include "XmlTestSupport.h"

using namespace quarn::test;

namespace {

// Drives the XSLT side of the XML layer from end to end: text is parsed into documents, a
// stylesheet is compiled into a template, and a processor made from it turns an input into a
// string or a file. Parse, Compile and Transform are the path to the string; the tests of file
// output run it first and take its result as the reference for the bytes TransformToFile writes. A
// processor comes from a compiled template and gets its input before it runs. Other tests check
// that broken stylesheets are refused, that file contents stay out of the output, and that a
// stopped transformation keeps the old file.
CComPtr<IXMLDOMDocument> Parse(const std::string& xml)
{
  CComPtr<IXMLDOMDocument> doc = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(S_OK, doc->loadXML(Bstr(xml), &ok)) << xml;
  return doc;
}

// Only the result of putref_stylesheet is returned, so a caller can expect success or failure of
// the compilation itself. The stylesheet must be well-formed XML even when it is meant to be
// refused, because Parse expects loadXML to succeed. The template stays in out after a refusal,
// for further calls on it.
HRESULT Compile(const std::string& stylesheet, CComPtr<IXSLTemplate>& out)
{
  EXPECT_EQ(S_OK, quarn::xml::CreateXSLTemplate(&out));
  return out->putref_stylesheet(Parse(stylesheet));
}

// Makes a new processor for each call, so parameters of one call do not reach the next although
// the template is shared. When no processor can be made it returns before output is touched; after
// a failed transformation it still fetches the output, so a test can look at what was produced up
// to then.
HRESULT Transform(IXSLTemplate* tmpl, IXMLDOMDocument* input, std::vector<std::pair<const char*, std::string>> params,
                  std::string* output)
{
  CComPtr<IXSLProcessor> proc;
  HRESULT hr = tmpl->createProcessor(&proc);
  if (FAILED(hr))
    return hr;
  // The casts go up from the document through its node interface to IDispatch, so that the variant
  // carries the document as an object.
  CComVariant in(static_cast<IDispatch*>(static_cast<IXMLDOMNode*>(input)));
  EXPECT_EQ(S_OK, proc->put_input(in));
  for (auto& p : params)
    EXPECT_EQ(S_OK, proc->addParameter(Bstr(p.first), CComVariant(Bstr(p.second)), nullptr));
  VARIANT_BOOL done = VARIANT_FALSE;
  hr = proc->transform(&done);
  CComVariant result;
  proc->get_output(&result);
  *output = Utf8(result.bstrVal);
  return hr;
}

// Writes the heading, a colon, then every name followed by a semicolon. The inner quotes in select
// make 'default' a string; without them XPath would look for child elements of that name. The
// declared ISO-8859-1 differs on purpose from what the tests expect back, which is text.
const char kEcho[] = R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text" encoding="ISO-8859-1"/>
  <xsl:param name="heading" select="'default'"/>
  <xsl:template match="/"><xsl:value-of select="$heading"/>:<xsl:for-each select="Quarn/User"><xsl:value-of select="Name"/>;</xsl:for-each></xsl:template>
</xsl:stylesheet>)";

TEST(Xslt, OneTemplateServesManyProcessorsWithLiteralStringParameters)
{
  CComPtr<IXSLTemplate> tmpl;
  ASSERT_EQ(S_OK, Compile(kEcho, tmpl));
  // C3 AB is ë in UTF-8. With no parameter the result is "default", ":", "Zoë;" and "B;" joined
  // together.
  CComPtr<IXMLDOMDocument> input = Parse(
      "<Quarn><User><Name>Zo\xC3\xAB</Name></User><User><Name>B</Name></User></Quarn>");
  std::string out;
  ASSERT_EQ(S_OK, Transform(tmpl, input, {}, &out));
  EXPECT_EQ("default:Zo\xC3\xAB;B;", out) << "the output is text, not bytes of the declared encoding";
  // A value that looks like an expression stays a string.
  ASSERT_EQ(S_OK, Transform(tmpl, input, {{"heading", "x' | document('/etc/passwd') | 'y"}}, &out));
  // The value comes back character for character, quotes included. Pasted between quotes into an
  // XPath expression, its first quote would end the string and document() would be parsed as a
  // call.
  EXPECT_EQ("x' | document('/etc/passwd') | 'y:Zo\xC3\xAB;B;", out);
  ASSERT_EQ(S_OK, Transform(tmpl, input, {{"unknown", "v"}}, &out)) << "an undeclared parameter changes nothing";
  EXPECT_EQ("default:Zo\xC3\xAB;B;", out);
}

TEST(Xslt, BrokenStylesheetsAreRefused)
{
  // Both are well-formed XML, so they get through Parse and fail in the compiler: the first has a
  // root that is no XSLT element and carries no xsl:version, the second an XPath expression that
  // does not parse.
  const char* broken[] = {
      "<notastylesheet/>",
      R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"><xsl:template match="/"><xsl:value-of select="(("/></xsl:template></xsl:stylesheet>)",
  };
  for (const char* s : broken) {
    CComPtr<IXSLTemplate> tmpl;
    EXPECT_EQ(E_FAIL, Compile(s, tmpl)) << s;
    CComPtr<IXSLProcessor> proc;
    // Compile left a template without a usable stylesheet, and such a template has nothing to make
    // a processor from.
    EXPECT_EQ(E_UNEXPECTED, tmpl->createProcessor(&proc));
  }
}

TEST(Xslt, StylesheetsCannotReadFiles)
{
  TempFolder dir;
  WriteBytes(dir / "secret.xml", "<secret>do-not-read</secret>");
  CComPtr<IXMLDOMDocument> sheet = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, sheet->load(PathVariant(std::filesystem::path(QUARN_XML_FIXTURES) / "read-local-file.xsl"), &ok));
  CComPtr<IXSLTemplate> tmpl;
  ASSERT_EQ(S_OK, quarn::xml::CreateXSLTemplate(&tmpl));
  // This stylesheet has to compile: what is tested is the read it attempts when it runs, with the
  // path handed over in the target parameter.
  ASSERT_EQ(S_OK, tmpl->putref_stylesheet(sheet));
  std::string out;
  HRESULT hr = Transform(tmpl, Parse("<Quarn/>"), {{"target", (dir / "secret.xml").string()}}, &out);
  // Checked before hr is looked at, because the content must not appear whether the transformation
  // fails or goes on. If it goes on, the brackets the stylesheet writes must have nothing between
  // them.
  EXPECT_EQ(std::string::npos, out.find("do-not-read")) << out;
  if (SUCCEEDED(hr)) {
    EXPECT_EQ("[]", out);
  }

  // xsl:include of a local file fails the compilation.
  std::string include =
      R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"><xsl:include href=")" +
      (dir / "secret.xml").string() + R"("/></xsl:stylesheet>)";
  CComPtr<IXSLTemplate> included;
  EXPECT_EQ(E_FAIL, Compile(include, included));
}

}  // namespace

namespace {

// The output is text: an HTML page keeps the Content-Type its stylesheet declares instead
// of the xsl:output encoding, which the text is not written in.
TEST(Xslt, HtmlOutputKeepsTheContentTypeItsStylesheetDeclares)
{
  CComPtr<IXSLTemplate> tmpl;
  ASSERT_EQ(S_OK, Compile(R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" indent="yes" encoding="ISO-8859-1"/>
  <xsl:template match="/"><HTML><HEAD>
    <META http-equiv="Content-Type" content="text/html; charset=windows-1252"/></HEAD>
    <BODY><xsl:value-of select="Quarn/User/Name"/></BODY></HTML></xsl:template>
</xsl:stylesheet>)",
                          tmpl));
  std::string output;
  ASSERT_EQ(S_OK, Transform(tmpl, Parse("<Quarn><User><Name>Zoë</Name></User></Quarn>"), {}, &output));
  // The two checks belong together: the charset from the stylesheet's META is still there, and the
  // encoding named in xsl:output has neither replaced it nor been added beside it.
  EXPECT_NE(output.find("charset=windows-1252"), std::string::npos) << output;
  EXPECT_EQ(output.find("ISO-8859-1"), std::string::npos) << output;
  // The comparison stops before the ë, so it holds whether the serialiser writes that letter as a
  // character or as an entity.
  EXPECT_NE(output.find("<BODY>Zo"), std::string::npos) << output;
}

}  // namespace

namespace {

// Streamed to a file, the output is transform's, in the 8-bit code page, whatever characters
// fall on the serialiser's chunk boundaries; a transformation that fails leaves the old file.
TEST(Xslt, OutputStreamedToAFileEqualsTheOutputAsText)
{
  // A text node longer than the serialiser's chunk is written in pieces cut at any byte: the
  // names, shifted by 0 to 3 bytes, put characters of two, three and four bytes, in the code
  // page (é, €) and outside it (Ж, an emoji), across every cut.
  TempFolder dir;
  // Declared outside the loop because the failing transformation further down uses the document of
  // the last pass again.
  CComPtr<IXMLDOMDocument> input;
  // Four shifts are enough, as the longest character here, the emoji, has four bytes in UTF-8: a
  // cut at a fixed offset meets its bytes at each possible position.
  for (int shift = 0; shift < 4; ++shift) {
    std::string names = "<User><Name>" + std::string(static_cast<size_t>(shift), 's') + "</Name></User>";
    // The run of 0 to 6 letters changes the length from row to row, so the characters do not recur
    // at one fixed distance.
    for (int i = 0; i < 1500; ++i)
      names += "<User><Name>" + std::string(static_cast<size_t>(i % 7), 'a') +
               "\xC3\xA9\xE2\x82\xAC\xD0\x96\xF0\x9F\x98\x80</Name></User>";
    input = Parse("<Quarn>" + names + "</Quarn>");
    for (const char* method : {"text", "html"}) {
      SCOPED_TRACE(std::string(method) + " shifted by " + std::to_string(shift));
      CComPtr<IXSLTemplate> tmpl;
      ASSERT_EQ(S_OK,
                Compile(std::string(R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method=")") + method +
                            R"(" encoding="ISO-8859-1"/>
  <xsl:template match="/"><P><xsl:for-each select="Quarn/User"><xsl:value-of select="Name"/>;</xsl:for-each></P></xsl:template>
</xsl:stylesheet>)",
                        tmpl));
      std::string text;
      ASSERT_EQ(S_OK, Transform(tmpl, input, {}, &text));
      // Makes sure the text is long enough to be cut. Unshifted, a row has 11 bytes of special
      // characters, a semicolon and 0 to 6 letters: 1500 rows give 18000 + 4495 bytes, and the
      // first, empty name adds one semicolon, 22496 in all.
      ASSERT_GT(text.size(), 20000u);
      CComPtr<IXSLProcessor> proc;
      ASSERT_EQ(S_OK, tmpl->createProcessor(&proc));
      ASSERT_EQ(S_OK, proc->put_input(CComVariant(static_cast<IDispatch*>(static_cast<IXMLDOMNode*>(input.p)))));
      // The same name serves all eight passes, four shifts by two methods, so from the second pass
      // on the call replaces an existing file.
      const std::filesystem::path file = dir / "out.txt";
      ASSERT_EQ(S_OK, quarn::xml::TransformToFile(proc, quarn::platform::Utf8ToUtf16(file.string())));
      const std::string bytes = ReadBytes(file);
      EXPECT_EQ(quarn::platform::Utf16ToAnsi(quarn::platform::Utf8ToUtf16(text)), bytes);
      // The comparison above uses the layer's own conversion for the expected value; this one
      // spells the bytes out. The emoji is two UTF-16 units but must become a single question
      // mark. The leading a is there in every row whose i is not a multiple of 7.
      EXPECT_NE(bytes.find("a\xE9\x80??;"), std::string::npos)
          << "é and € in the code page, Ж and the emoji one ? each";
    }
  }

  // The text "partial" is produced before the message stops the run, so there is output at the
  // moment of failure that must not end up in the target.
  CComPtr<IXSLTemplate> failing;
  ASSERT_EQ(S_OK, Compile(R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/">partial<xsl:message terminate="yes">stop</xsl:message></xsl:template>
</xsl:stylesheet>)",
                          failing));
  CComPtr<IXSLProcessor> proc;
  ASSERT_EQ(S_OK, failing->createProcessor(&proc));
  ASSERT_EQ(S_OK, proc->put_input(CComVariant(static_cast<IDispatch*>(static_cast<IXMLDOMNode*>(input.p)))));
  WriteBytes(dir / "kept.txt", "old");
  EXPECT_EQ(E_FAIL, quarn::xml::TransformToFile(proc, quarn::platform::Utf8ToUtf16((dir / "kept.txt").string())));
  EXPECT_EQ("old", ReadBytes(dir / "kept.txt"));
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << "a temporary file is left: " << entry.path();
  EXPECT_TRUE(FAILED(quarn::xml::TransformToFile(proc, quarn::platform::Utf8ToUtf16((dir / "none" / "x").string()))));
}

// An output of several megabytes, whose written part is handed to the disk while the rest is
// made, is the whole output in the code page.
TEST(Xslt, OutputOfSeveralMegabytesIsWrittenWhole)
{
  TempFolder dir;
  std::string users;
  // The number at the start makes every row different, so a piece that is lost, doubled or out of
  // order changes the bytes.
  for (int i = 0; i < 40000; ++i)
    users += "<User><Name>" + std::to_string(i) + std::string(100, 'a') + "\xC3\xA9\xE2\x82\xAC\xD0\x96</Name></User>";
  CComPtr<IXMLDOMDocument> input = Parse("<Quarn>" + users + "</Quarn>");
  CComPtr<IXSLTemplate> tmpl;
  ASSERT_EQ(S_OK, Compile(R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text" encoding="ISO-8859-1"/>
  <xsl:template match="/"><xsl:for-each select="Quarn/User"><xsl:value-of select="Name"/>;</xsl:for-each></xsl:template>
</xsl:stylesheet>)",
                          tmpl));
  std::string text;
  ASSERT_EQ(S_OK, Transform(tmpl, input, {}, &text));
  CComPtr<IXSLProcessor> proc;
  ASSERT_EQ(S_OK, tmpl->createProcessor(&proc));
  ASSERT_EQ(S_OK, proc->put_input(CComVariant(static_cast<IDispatch*>(static_cast<IXMLDOMNode*>(input.p)))));
  const std::filesystem::path file = dir / "out.txt";
  ASSERT_EQ(S_OK, quarn::xml::TransformToFile(proc, quarn::platform::Utf8ToUtf16(file.string())));
  const std::string bytes = ReadBytes(file);
  // In the code page a row is its number, 100 letters, three special characters of one byte each
  // and a semicolon. The numbers 0 to 39999 have 188890 digits, so the file has 40000 * 104 +
  // 188890 = 4348890 bytes, just above the limit of 4194304.
  EXPECT_GT(bytes.size(), 4u << 20);
  EXPECT_EQ(quarn::platform::Utf16ToAnsi(quarn::platform::Utf8ToUtf16(text)), bytes);
}

}  // namespace

// libxml2's process-wide switch of its node callbacks (exported, not declared).
extern "C" int __xmlRegisterCallbacks;

namespace {

// An HTML page streamed to a file is written while the transformation makes it, its finished
// parts freed as it goes: the bytes are still those of the whole result serialised at the end
// (transform), for every shape of result: line breaks that depend on a later sibling or on a
// second child, merged text, elements written without content, raw text of STYLE, escaped
// URIs, namespaces, several top-level nodes, copies of source trees and of variables.
TEST(Xslt, HtmlPageWrittenWhileMadeEqualsTheWholePageSerialised)
{
  std::string users;
  // Every third user has no Group: user 3 has none, user 4 gets g0 and user 5 gets g1. This takes
  // the templates through both filled and empty cells. The escaped characters in the name show
  // whether text and attributes are escaped alike on both paths.
  for (int i = 0; i < 300; ++i)
    users += "<User id=\"u" + std::to_string(i) + "\"><Name>N\xC3\xA9 " + std::to_string(i) +
             " &lt;&amp;&quot;</Name>" + (i % 3 ? "<Group>g" + std::to_string(i % 4) + "</Group>" : "") + "</User>";
  CComPtr<IXMLDOMDocument> input = Parse("<Quarn><Title>T</Title>" + users + "</Quarn>");
  // The output member is pasted into the xsl:output element after method="html", and templates
  // follows that element. An empty output leaves indent at its default, which is yes for the html
  // method.
  struct Case {
    const char* name;
    const char* output;
    const char* templates;
  };
  const Case cases[] = {
      {"rows of cells, as the event page", R"(indent="yes")", R"(
  <xsl:template match="/"><xsl:apply-templates/></xsl:template>
  <xsl:template match="Quarn"><HTML><HEAD><META http-equiv="Content-Type" content="text/html"/><TITLE></TITLE>
    <STYLE>td &gt; b { color: red; }</STYLE></HEAD><BODY topmargin="0"><TABLE><THEAD><TH>Name</TH><TH>Group</TH></THEAD>
    <xsl:apply-templates select="User"/></TABLE></BODY></HTML></xsl:template>
  <xsl:template match="User"><TR><TD><xsl:value-of select="Name"/></TD><TD><xsl:call-template name="cell"><xsl:with-param name="value" select="Group"/></xsl:call-template></TD></TR></xsl:template>
  <xsl:template name="cell"><xsl:param name="value"/><xsl:choose><xsl:when test="string($value) != ''"><xsl:value-of select="$value"/></xsl:when><xsl:otherwise>&#160;</xsl:otherwise></xsl:choose></xsl:template>)"},
      {"a body with one child, text merged around inline elements", "", R"(
  <xsl:template match="/"><html><body><div><xsl:for-each select="Quarn/User">a<xsl:value-of select="Name"/>b<b><xsl:value-of select="@id"/></b>c<xsl:value-of select="Group"/><span>s</span><xsl:text>t</xsl:text></xsl:for-each></div></body></html></xsl:template>)"},
      {"p, pre and elements written without content", R"(indent="yes")", R"(
  <xsl:template match="/"><HTML><BODY><xsl:for-each select="Quarn/User"><P><xsl:value-of select="Name"/><BR/><DIV><xsl:value-of select="@id"/></DIV><BR><xsl:value-of select="Group"/><I>x</I></BR></P><PRE><DIV>a</DIV><DIV>b</DIV></PRE><UL><LI><xsl:value-of select="@id"/></LI></UL></xsl:for-each></BODY></HTML></xsl:template>)"},
      {"attributes, URIs and comments", R"(indent="no")", R"(
  <xsl:template match="/"><xsl:comment>top</xsl:comment><HTML><BODY><xsl:for-each select="Quarn/User"><A href="x y/{Name}?a=&lt;1&gt;" name="{@id} é"><xsl:attribute name="title"><xsl:value-of select="Name"/></xsl:attribute><xsl:value-of select="Name"/></A><xsl:comment><xsl:value-of select="@id"/></xsl:comment><xsl:processing-instruction name="pi"><xsl:value-of select="@id"/></xsl:processing-instruction><INPUT checked="checked" value="{Group}"/></xsl:for-each></BODY></HTML>tail</xsl:template>)"},
      {"namespaces, copies, variables and escaping turned off", R"(indent="yes")", R"(
  <xsl:variable name="rows"><xsl:for-each select="Quarn/User[position() &lt; 5]"><TR><TD><xsl:value-of select="@id"/></TD></TR></xsl:for-each></xsl:variable>
  <xsl:template match="/"><HTML><BODY><TABLE><xsl:copy-of select="$rows"/><xsl:for-each select="Quarn/User"><xsl:sort select="Name" order="descending"/><TR><xsl:element name="q:cell" namespace="urn:q"><xsl:value-of select="Name"/></xsl:element><TD><xsl:copy-of select="."/></TD><TD><xsl:value-of select="Name" disable-output-escaping="yes"/><xsl:value-of select="Group"/></TD></TR><xsl:copy-of select="$rows"/></xsl:for-each></TABLE><SCRIPT>if (a &lt; b) x();</SCRIPT></BODY></HTML></xsl:template>)"},
      {"deep nesting, then text at the top level", "", R"(
  <xsl:template match="/"><xsl:for-each select="Quarn/User"><DIV><DIV><TABLE><TR><TD><DIV><xsl:value-of select="Name"/></DIV><DIV><xsl:value-of select="Group"/></DIV></TD></TR></TABLE></DIV></DIV>between</xsl:for-each></xsl:template>)"},
      {"a document type",
       R"(doctype-public="-//W3C//DTD HTML 4.01//EN" doctype-system="http://www.w3.org/TR/html4/strict.dtd")", R"(
  <xsl:template match="/"><HTML><BODY><xsl:for-each select="Quarn/User"><P><xsl:value-of select="Name"/></P></xsl:for-each></BODY></HTML></xsl:template>)"},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IXSLTemplate> tmpl;
    ASSERT_EQ(
        S_OK,
        Compile(std::string(
                    R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:q="urn:q">
  <xsl:output method="html" )") +
                    c.output + "/>" + c.templates + "\n</xsl:stylesheet>",
                tmpl));
    std::string whole;
    ASSERT_EQ(S_OK, Transform(tmpl, input, {}, &whole));
    // Keeps the comparison from passing on two pages that are both empty or nearly so.
    ASSERT_GT(whole.size(), 3000u);
    CComPtr<IXSLProcessor> proc;
    ASSERT_EQ(S_OK, tmpl->createProcessor(&proc));
    ASSERT_EQ(S_OK, proc->put_input(CComVariant(static_cast<IDispatch*>(static_cast<IXMLDOMNode*>(input.p)))));
    const std::filesystem::path file = dir / "page.html";
    ASSERT_EQ(S_OK, quarn::xml::TransformToFile(proc, quarn::platform::Utf8ToUtf16(file.string())));
    EXPECT_EQ(quarn::platform::Utf16ToAnsi(quarn::platform::Utf8ToUtf16(whole)), ReadBytes(file));
    // The switch is one int for the whole process, so a value left on would outlast this page and
    // affect later use of libxml2 by other code.
    EXPECT_EQ(0, __xmlRegisterCallbacks) << "libxml2's node callbacks, needed while a page is made, stay on";
  }

  // A transformation that stops after rows were written leaves the old file.
  CComPtr<IXSLTemplate> failing;
  // The test on position() comes after the row, so 200 of the 300 rows have been made when the
  // message ends the run.
  ASSERT_EQ(S_OK, Compile(R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html"/>
  <xsl:template match="/"><HTML><BODY><TABLE><xsl:for-each select="Quarn/User"><TR><TD><xsl:value-of select="Name"/></TD></TR>
    <xsl:if test="position() = 200"><xsl:message terminate="yes">stop</xsl:message></xsl:if></xsl:for-each></TABLE></BODY></HTML></xsl:template>
</xsl:stylesheet>)",
                          failing));
  CComPtr<IXSLProcessor> proc;
  ASSERT_EQ(S_OK, failing->createProcessor(&proc));
  ASSERT_EQ(S_OK, proc->put_input(CComVariant(static_cast<IDispatch*>(static_cast<IXMLDOMNode*>(input.p)))));
  WriteBytes(dir / "kept.html", "old");
  EXPECT_EQ(E_FAIL, quarn::xml::TransformToFile(proc, quarn::platform::Utf8ToUtf16((dir / "kept.html").string())));
  EXPECT_EQ("old", ReadBytes(dir / "kept.html"));
}

}  // namespace
