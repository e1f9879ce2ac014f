// The export of events and users collected from simulated readers through the real API:
// the document, its CSV and HTML forms with their optional columns, the clipboard form,
// the save-as rule and the failures that must not pass as success.
#include "CollectionExport.h"

#include "EventsFixture.h"
#include "FakeFrame.h"
#include "FakeServices.h"
#include "FileDialogService.h"
#include "PanePrint.h"
#include "PaneTextIds.h"
#include "ReaderInfo.h"

#include "AppContext.h"

#include <QApplication>
#include <QClipboard>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace quarn::panes::text;
using namespace quarn::test;

// Read in binary so that the bytes come back as written, which the checks for a carriage return
// and for the file size depend on. A file that cannot be opened gives an empty string rather than
// an error, so a comparison with the expected text fails instead.
std::string ReadFile(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fields of one CSV line: every field quoted, a quote inside doubled. Empty when the
// line breaks the form.
std::vector<std::string> QuotedFields(const std::string& line, bool* wellFormed)
{
  // For example the line "a""b","c" gives two fields, a"b and c. On a break of the form the fields
  // read so far are returned with wellFormed false; an empty line is well formed and has no
  // fields.
  std::vector<std::string> fields;
  *wellFormed = true;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '"') {
      *wellFormed = false;
      return fields;
    }
    std::string field;
    // The first step skips the opening quote. The loop has no condition of its own: it ends at the
    // closing quote, or returns when the line runs out inside a field.
    for (++i;; ++i) {
      if (i >= line.size()) {
        *wellFormed = false;
        return fields;
      }
      if (line[i] == '"') {
        // Two quotes in a row stand for one inside the field. The second is skipped here and the
        // loop's own step moves past the first; a quote with anything else after it closes the
        // field.
        if (i + 1 < line.size() && line[i + 1] == '"') {
          field += '"';
          ++i;
          continue;
        }
        ++i;
        break;
      }
      field += line[i];
    }
    fields.push_back(field);
    // After a closing quote only a comma or the end of the line is accepted, so text between a
    // field and the next comma breaks the form.
    if (i < line.size()) {
      if (line[i] != ',') {
        *wellFormed = false;
        return fields;
      }
      ++i;
    }
  }
  return fields;
}

std::vector<std::string> Lines(const std::string& text)
{
  // Text after the last newline is dropped: "a\nb\n" gives a and b, but "a\nb" gives only a. The
  // caller therefore checks first that the file ends with a newline.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

CComPtr<IXMLDOMDocument> ParseFile(const std::filesystem::path& path)
{
  CComPtr<IXMLDOMDocument> document;
  // The checks here are EXPECT because an ASSERT can only be used in a function returning void.
  // After a failed load the test goes on with an empty document, and the caller's own checks of
  // the root stop it or fail.
  EXPECT_EQ(S_OK, quarn::xml::CreateDocument(&document));
  VARIANT_BOOL loaded = VARIANT_FALSE;
  document->load(CComVariant(quarn::platform::Utf8ToUtf16(path.string()).c_str()), &loaded);
  EXPECT_EQ(VARIANT_TRUE, loaded) << path;
  return document;
}

std::string Xml(IXMLDOMNode* node)
{
  CComBSTR text;
  // A null node, a failed call and a missing text all give an empty string, so a mismatch shows up
  // in the caller's comparison and not as a crash.
  if (!node || FAILED(node->get_xml(&text)) || !text)
    return {};
  return quarn::platform::Utf16ToUtf8(std::u16string_view(text.m_str, text.Length()));
}

std::vector<CComPtr<IDispatch>> Items(ICollection* collection)
{
  std::vector<CComPtr<IDispatch>> items;
  CComVariant item;
  // The collection keeps the position itself, so one walk must end before another starts on the
  // same collection. CComPtr takes its own reference to each item; clearing the variant then gives
  // up the one it held, before the next call writes over it.
  for (HRESULT hr = collection->get_FirstItem(&item); hr == S_OK; hr = collection->get_NextItem(&item)) {
    items.emplace_back(item.pdispVal);
    item.Clear();
  }
  return items;
}

// One simulated reader, address 1 on port 3, holds three events and two users. SetUp collects both
// into m_events and m_users, and the tests compare with numbers and names that are fixed here, so
// a change of this data changes their expectations too.
class CollectionExportTest : public EventsReadersTest {
protected:
  // The order matters: the reader is filled before Connect finds it, and the logon comes before
  // its databases are collected.
  void SetUp() override
  {
    EventsReadersTest::SetUp();
    quarn::sim::CSimBus& bus = AddBus(kPort, {1});
    SetUpReader(bus, 1, 501, "Front door");
    bus.Update(1, [](quarn::sim::CSimReader& r) {
      using quarn::sim::SimEventLog;
      // The quotes in this name are there for the CSV form, which has to double them. The first
      // and last events carry the card numbers of the two users below, while the one between them
      // has no user.
      r.events.Add(SimEventLog::User(ReaderSeconds(2026, 12, 14, 9, 30), 0, 0x00012345, 1, 0, "Ann \"Q\" Smith"));
      r.events.Add(SimEventLog::Plain(ReaderSeconds(2026, 12, 14, 11, 0), 8));
      r.events.Add(SimEventLog::User(ReaderSeconds(2026, 12, 15, 8, 0), 1, 0x00000777, 4, 0, "Bob"));
      // The two users differ so that optional columns have something to show: card type 1 comes
      // out with a facility code and card type 4 without, and only the second is given a group and
      // a valid period.
      quarn::sim::SimUser facility;
      facility.cardID = 0x00012345;
      facility.cardType = 1;
      facility.name = "Ann";
      quarn::sim::SimUser plain;
      plain.cardID = 0x00000777;
      plain.cardType = 4;
      plain.name = "Bob";
      plain.group = 3;
      plain.start = ReaderSeconds(2026, 1, 1);
      plain.end = ReaderSeconds(2026, 12, 31);
      r.users.users = {facility, plain};
    });
    Connect({kPort});
    m_reader = Reader(kPort, 1);
    ASSERT_TRUE(m_reader);
    LogOn(m_reader);
    CComPtr<IEventDatabase> events;
    ASSERT_EQ(S_OK, m_reader->get_EventDatabase(&events));
    LONG n = 0;
    ASSERT_EQ(S_OK, events->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &n));
    ASSERT_EQ(S_OK, events->get_Events(&m_events));
    CComPtr<IUserDatabase> users;
    ASSERT_EQ(S_OK, m_reader->get_UserDatabase(&users));
    ASSERT_EQ(S_OK, users->CollectUsers(VARIANT_FALSE, ulNormalUser, ulUserProgrammer, VARIANT_FALSE, &n));
    ASSERT_EQ(S_OK, users->get_Users(&m_users));
    // The tests index items and expect exact counts, so a collection that came back short stops
    // here rather than in each of them.
    LONG count = 0;
    m_events->get_Count(&count);
    ASSERT_EQ(3, count);
    m_users->get_Count(&count);
    ASSERT_EQ(2, count);
  }
  // The interface pointers are dropped before the base class takes its part down; left to the
  // destructor of the fixture they would be released only after it.
  void TearDown() override
  {
    m_events.Release();
    m_users.Release();
    m_reader.Release();
    EventsReadersTest::TearDown();
  }

  // The result is handed back unchecked, since some tests expect a failure. The stylesheets and
  // texts come from the resource module that is current at the time of the call.
  HRESULT Export(ICollection* collection, const std::filesystem::path& path, DWORD type, DWORD columns)
  {
    return ExportCollectionToFile(GetResourceInstance(), collection,
                                  quarn::platform::Utf8ToUtf16(path.string()).c_str(), type, columns);
  }

  static constexpr SHORT kPort = 3;
  CComPtr<IProximityReader> m_reader;
  CComPtr<ICollection> m_events;
  CComPtr<ICollection> m_users;
};

// Two collections in four forms with five column choices make 40 exports. The columns change only
// what is expected of the HTML form: XML must match the items' own elements and CSV must keep its
// number of fields for every choice.
TEST_F(CollectionExportTest, EveryFormOfEventsAndUsersWithEveryColumnChoice)
{
  struct Form {
    const char* name;
    DWORD type;
  };
  // The simple form is XML with one more flag, so it takes the XML branch below and differs there
  // only in the element expected from each item.
  const Form forms[] = {{"xml", ftXML}, {"csv", ftCSV}, {"html", ftHTML}, {"simple", ftXML | ftSimpleData}};
  const DWORD columnChoices[] = {0, ecReader, ecEventUserName, ecFacilityCode | ecValidPeriod | ecTimeScheme,
                                 ecReader | ecFacilityCode | ecValidPeriod | ecTimeScheme | ecEventUserName};
  for (bool users : {false, true}) {
    ICollection* collection = users ? m_users.p : m_events.p;
    const auto items = Items(collection);
    for (const Form& form : forms) {
      for (DWORD columns : columnChoices) {
        SCOPED_TRACE(std::string(users ? "users " : "events ") + form.name + " columns " + std::to_string(columns));
        // The five column choices write over the same file, so each export also has to replace the
        // one before it. The form follows from the type passed, not from the name: out.simple is
        // still XML.
        const auto path = m_root / (std::string("out.") + form.name);
        ASSERT_EQ(S_OK, Export(collection, path, form.type, columns));
        const std::string text = ReadFile(path);
        if (form.type & ftXML) {
          CComPtr<IXMLDOMDocument> document = ParseFile(path);
          CComPtr<IXMLDOMElement> root;
          ASSERT_EQ(S_OK, document->get_documentElement(&root));
          EXPECT_EQ("Quarn", Xml(root).substr(1, 5));
          CComVariant version;
          root->getAttribute(CComBSTR(u"FileVersion"), &version);
          // A null string is compared as an empty one, so a missing attribute fails the comparison
          // instead of building a string from a null pointer.
          EXPECT_EQ(std::u16string(u"1.0"), std::u16string(version.bstrVal ? version.bstrVal : u""));
          // Looked for in the bytes of the file, because the declaration is not part of the root
          // element's own text.
          EXPECT_NE(std::string::npos, text.find("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"));
          CComPtr<IXMLDOMNode> database;
          ASSERT_EQ(S_OK, root->selectSingleNode(CComBSTR(users ? u"UserDatabase" : u"EventDatabase"), &database));
          CComPtr<IXMLDOMElement> databaseElement;
          database->QueryInterface(quarn::com::iid_v<IXMLDOMElement>, reinterpret_cast<void**>(&databaseElement));
          CComVariant count;
          databaseElement->getAttribute(CComBSTR(u"Count"), &count);
          EXPECT_EQ(std::u16string(users ? u"2" : u"3"), std::u16string(count.bstrVal ? count.bstrVal : u""));
          // The items in collection order, each as the item gives its element in the form asked.
          CComPtr<IXMLDOMNode> child;
          // The children are walked in step with the items. Running out of children early stops at
          // the ASSERT in the loop, and a child left over fails the check after it, so the two
          // lists must have the same length.
          database->get_firstChild(&child);
          for (const auto& item : items) {
            ASSERT_TRUE(child);
            CComPtr<IXMLBase> xml;
            item->QueryInterface(IID_IXMLBase, reinterpret_cast<void**>(&xml));
            CComPtr<IDispatch> element;
            // The expected element is made by the item itself and compared as text, so this test
            // does not depend on which fields an event or a user writes.
            ASSERT_EQ(S_OK, xml->GetXMLDomElement(VARIANT_FALSE,
                                                  (form.type & ftSimpleData) ? VARIANT_TRUE : VARIANT_FALSE, &element));
            CComPtr<IXMLDOMNode> expected;
            element->QueryInterface(quarn::com::iid_v<IXMLDOMNode>, reinterpret_cast<void**>(&expected));
            EXPECT_EQ(Xml(expected), Xml(child));
            // Fetched into an empty pointer first: passing the address of child while it still
            // holds a node would lose that node's reference.
            CComPtr<IXMLDOMNode> next;
            child->get_nextSibling(&next);
            child = next;
          }
          EXPECT_FALSE(child);
        } else if (form.type & ftCSV) {
          // Lines end in a bare newline, the last one included. This has to hold before Lines
          // splits the text, as it would leave out an unfinished last line.
          EXPECT_EQ(std::string::npos, text.find('\r'));
          ASSERT_FALSE(text.empty());
          EXPECT_EQ('\n', text.back());
          const auto lines = Lines(text);
          ASSERT_EQ(users ? 2u : 3u, lines.size());
          for (const auto& line : lines) {
            bool ok = false;
            const auto fields = QuotedFields(line, &ok);
            EXPECT_TRUE(ok) << line;
            // A user always has 8 fields and an event 12, with or without the optional columns.
            EXPECT_EQ(users ? 8u : 12u, fields.size()) << line;
          }
          if (users) {
            // Ann's card type has a facility code, Bob's has none.
            bool ok = false;
            const auto first = QuotedFields(lines[0], &ok);
            const auto second = QuotedFields(lines[1], &ok);
            // The order of the two users is not assumed: the name in field 2 tells which line is
            // whose. If neither is Ann the second line is taken for her and the name check fails.
            const auto& ann = first[2] == "Ann" ? first : second;
            const auto& bob = first[2] == "Ann" ? second : first;
            EXPECT_EQ("Ann", ann[2]);
            EXPECT_EQ("Bob", bob[2]);
            EXPECT_EQ("001", ann[0]);
            EXPECT_EQ("0", bob[0]);
          } else {
            bool ok = false;
            const auto first = QuotedFields(lines[0], &ok);
            // In the file this field reads "Ann ""Q"" Smith"; QuotedFields has turned the doubled
            // quotes back. The line is the first event logged, so the collection's order counts
            // here.
            EXPECT_EQ("Ann \"Q\" Smith", first[7]);  // the quote survives the quoting
            EXPECT_EQ("Front door", first[11]);
          }
        } else {
          // The heading must be the whole text between two tags, so "Name" is not found inside a
          // longer heading.
          auto has = [&](const char* heading) {
            return text.find(std::string(">") + heading + "<") != std::string::npos;
          };
          if (users) {
            EXPECT_TRUE(has("Name"));
            EXPECT_TRUE(has("Card number"));
            // An optional heading must be there exactly when its flag is set. The cast turns the
            // masked bit, whatever its value, into a bool that can be compared with the search
            // result.
            EXPECT_EQ(bool(columns & ecReader), has("Reader"));
            EXPECT_EQ(bool(columns & ecTimeScheme), has("Time scheme"));
            EXPECT_EQ(bool(columns & ecValidPeriod), has("Valid period"));
            EXPECT_EQ(bool(columns & ecFacilityCode), has("Facility code"));
            EXPECT_NE(std::string::npos, text.find("Bob"));
          } else {
            EXPECT_TRUE(has("Date"));
            EXPECT_TRUE(has("Description"));
            EXPECT_EQ(bool(columns & ecReader), has("Reader"));
            EXPECT_EQ(bool(columns & ecEventUserName), has("Name"));
            // The reader's name appears only in the cells of the optional column, so this checks
            // the cells as well as the heading.
            EXPECT_EQ(bool(columns & ecReader), text.find("Front door") != std::string::npos);
          }
          // As a page is printed: one table whose head is a row of every heading, repeated on
          // each page, over a row per item.
          QTextDocument page;
          page.setHtml(QString::fromLatin1(text.data(), static_cast<int>(text.size())));
          std::vector<QTextTable*> tables;
          // Only frames directly under the root are looked at, so a table nested in another would
          // not be counted.
          for (QTextFrame* frame : page.rootFrame()->childFrames())
            if (auto* table = qobject_cast<QTextTable*>(frame))
              tables.push_back(table);
          ASSERT_EQ(1u, tables.size());
          int headings = 0;
          // "<TH" also starts "<THEAD", so the tag of the head itself is left out by comparing six
          // characters. A head with the two cells Date and Description counts as 2, which must be
          // the table's number of columns.
          for (std::size_t at = text.find("<TH"); at != std::string::npos; at = text.find("<TH", at + 1))
            headings += text.compare(at, 6, "<THEAD") != 0;
          EXPECT_EQ(headings, tables[0]->columns());
          EXPECT_EQ(1, tables[0]->format().headerRowCount());
          // One row per item and one for the head: 4 for the three events, 3 for the two users.
          EXPECT_EQ(static_cast<int>(items.size()) + 1, tables[0]->rows());
          EXPECT_EQ(tables[0]->cellAt(0, 0).firstCursorPosition().block().text(),
                    QString::fromLatin1(users ? "Name" : "Date"));
        }
      }
    }
  }
}

TEST_F(CollectionExportTest, EmptyAndMixedCollections)
{
  CComPtr<ICollection> empty;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Collection, nullptr, CLSCTX_INPROC_SERVER, IID_ICollection,
                                   reinterpret_cast<void**>(&empty)));
  // An empty collection is no error. With no first item there is no name for a database element,
  // so the XML is a bare root, and the CSV is a file of zero bytes that must still be made.
  ASSERT_EQ(S_OK, Export(empty, m_root / "empty.xml", ftXML, 0));
  CComPtr<IXMLDOMDocument> document = ParseFile(m_root / "empty.xml");
  CComPtr<IXMLDOMElement> root;
  document->get_documentElement(&root);
  EXPECT_EQ("<Quarn FileVersion=\"1.0\"/>", Xml(root));
  ASSERT_EQ(S_OK, Export(empty, m_root / "empty.csv", ftCSV, 0));
  EXPECT_TRUE(std::filesystem::exists(m_root / "empty.csv"));
  EXPECT_EQ(0u, std::filesystem::file_size(m_root / "empty.csv"));

  // The first item names the database, whatever follows.
  CComPtr<ICollection> mixed;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Collection, nullptr, CLSCTX_INPROC_SERVER, IID_ICollection,
                                   reinterpret_cast<void**>(&mixed)));
  // Events go in first, so all items end up under EventDatabase with a count of 3 + 2 = 5, and the
  // users get no database element of their own.
  mixed->Merge(m_events);
  mixed->Merge(m_users);
  ASSERT_EQ(S_OK, Export(mixed, m_root / "mixed.xml", ftXML, 0));
  const std::string text = ReadFile(m_root / "mixed.xml");
  EXPECT_NE(std::string::npos, text.find("<EventDatabase Count=\"5\">"));
  EXPECT_EQ(std::string::npos, text.find("<UserDatabase"));

  // A null collection or a null path is refused as a bad argument, unlike the empty collection
  // above, which is exported.
  EXPECT_EQ(E_INVALIDARG, ExportCollectionToFile(GetResourceInstance(), nullptr, u"x.xml", ftXML, 0));
  EXPECT_EQ(E_INVALIDARG, ExportCollectionToFile(GetResourceInstance(), m_events, nullptr, ftXML, 0));
}

TEST_F(CollectionExportTest, ClipboardFormHasNoDeclarationNoCountAndTheGivenOrder)
{
  const auto items = Items(m_users);
  // These are borrowed pointers: items holds the references and must outlive the call. The
  // reversed order proves that the text follows the list given and not the collection.
  const std::vector<IDispatch*> lastToFirst{items[1], items[0]};
  const std::u16string text = ClipboardExportText(u"UserDatabase", lastToFirst);
  const std::string utf8 = quarn::platform::Utf16ToUtf8(text);
  // Found at position 0, so nothing precedes the root, and the first user follows the bare
  // database tag directly.
  EXPECT_EQ(0u, utf8.find("<Quarn FileVersion=\"1.0\"><UserDatabase><User>")) << utf8;
  EXPECT_EQ(std::string::npos, utf8.find("<?xml"));
  EXPECT_EQ(std::string::npos, utf8.find("Count"));
  // Names are read from the items, so the order check holds whichever user the collection gives
  // first. The tag ends put around them make only a whole element text match.
  auto nameOf = [](IDispatch* item) {
    CComPtr<IUser> user;
    item->QueryInterface(IID_IUser, reinterpret_cast<void**>(&user));
    CComBSTR name;
    user->get_Name(&name);
    return quarn::platform::Utf16ToUtf8(name.view());
  };
  EXPECT_LT(utf8.find(">" + nameOf(items[1]) + "<"), utf8.find(">" + nameOf(items[0]) + "<"));
  ASSERT_TRUE(SetClipboardText(text));
  EXPECT_EQ(QString::fromStdU16String(text), QGuiApplication::clipboard()->text());
}

TEST(ExportFileType, ComesFromTheExtensionOfTheNamesLastPart)
{
  // Case does not matter and only the last suffix counts, so a.csv.xml is XML. Any suffix other
  // than csv and html, htm among them, means XML; a name without one gives 0, even when its folder
  // has a dot.
  const struct {
    const char* name;
    DWORD type;
  } cases[] = {
      {"/tmp/a.csv", ftCSV},     {"/tmp/a.CSV", ftCSV},     {"/tmp/a.Html", ftHTML},   {"/tmp/a.html", ftHTML},
      {"/tmp/a.htm", ftXML},     {"/tmp/a.xml", ftXML},     {"/tmp/a.txt", ftXML},     {"/tmp/noext", 0},
      {"/tmp/dir.csv/noext", 0}, {"/tmp/a.csv.xml", ftXML}, {"/tmp/a.xml.csv", ftCSV},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.type, quarn::shell::ExportFileTypeOfName(QString::fromUtf8(c.name))) << c.name;
}

// What a saved file holds, by its first bytes.
std::string FormOf(const std::string& text)
{
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix that does not scan the whole text.
  if (text.rfind("<?xml", 0) == 0)
    return "xml";
  if (text.rfind("\"", 0) == 0)
    return "csv";
  // An unknown form returns its first 40 bytes, so the failed comparison shows what was written.
  return text.rfind("<HTML>", 0) == 0 ? "html" : text.substr(0, 40);
}

TEST_F(CollectionExportTest, SaveAsTakesTheChosenFiltersSuffixForANameTypedWithoutOne)
{
  // The filters of texts 7004 and 7013: XML, CSV, HTML.
  const struct {
    int filter;
    const char* typed;
    const char* saved;
    const char* form;
  } cases[] = {
      {0, "plain", "plain.xml", "xml"},        {1, "plain", "plain.csv", "csv"},
      {2, "plain", "plain.html", "html"},      {0, "typed.CSV", "typed.CSV", "csv"},
      {1, "typed.html", "typed.html", "html"}, {2, "typed.htm", "typed.htm", "xml"},
      {1, "typed.xml", "typed.xml", "xml"},
  };
  for (const UINT filters : {7004u, 7013u}) {
    ICollection* collection = filters == 7004 ? m_events.p : m_users.p;
    for (size_t i = 0; i < std::size(cases); ++i) {
      const auto& c = cases[i];
      SCOPED_TRACE(testing::Message() << filters << " " << c.filter << " " << c.typed);
      // Each case has a folder of its own, so that the listing below must hold exactly one file. A
      // file left under the name as typed, beside the one with the suffix, would be seen.
      const auto folder = m_root / std::to_string(filters) / std::to_string(i);
      std::filesystem::create_directories(folder);
      FakeFileDialog dialogs;
      FakeMessageBox messages;
      quarn::shell::AppContext context;
      context.fileDialog = &dialogs;
      context.messageBox = &messages;
      dialogs.results = {quarn::shell::FileDialogResult{QString::fromStdString((folder / c.typed).string()), c.filter}};
      EXPECT_EQ(S_OK, SaveCollectionAs(
                          nullptr, context, filters, [&] { return CComPtr<ICollection>(collection); }, 0, 0));
      ASSERT_EQ(1u, dialogs.requests.size());
      // The second filter must be CSV, or the filter numbers in the cases would mean something
      // else. value gives an empty string when the list is too short, where an index would fail
      // hard.
      EXPECT_EQ(QStringLiteral("CSV files (*.csv)"), dialogs.requests[0].filters.value(1));
      std::vector<std::string> files;
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path().filename().string());
      EXPECT_EQ(std::vector<std::string>{c.saved}, files);
      EXPECT_EQ(c.form, FormOf(ReadFile(folder / c.saved)));
      EXPECT_TRUE(messages.calls.empty());
    }
  }
}

TEST_F(CollectionExportTest, SaveAsTakesTheListThenAsksAndReportsFailuresWith4005)
{
  FakeFileDialog dialogs;
  FakeMessageBox messages;
  quarn::shell::AppContext context;
  context.fileDialog = &dialogs;
  context.messageBox = &messages;
  // The list is taken as shown when the command is chosen, before the file dialog opens.
  std::vector<size_t> madeWithDialogs;
  // Each call notes how many file dialogs had been opened by then. A single 0 after the first save
  // means that the list was made once, before the dialog.
  auto make = [&] {
    madeWithDialogs.push_back(dialogs.requests.size());
    return m_events;
  };

  // Cancelled: nothing is written.
  dialogs.results = {std::nullopt};
  // A cancel is told apart from both a save and an error: S_FALSE is a success code, so a caller
  // that checks only for failure reports nothing.
  EXPECT_EQ(S_FALSE, SaveCollectionAs(nullptr, context, 7004, make, 0, 0));
  EXPECT_EQ(madeWithDialogs, std::vector<size_t>{0});
  ASSERT_EQ(1u, dialogs.requests.size());
  EXPECT_EQ(QStringLiteral("xml"), dialogs.requests[0].defaultSuffix);
  EXPECT_TRUE(dialogs.requests[0].confirmOverwrite);
  EXPECT_EQ(quarn::shell::FileDialogRequest::Kind::Save, dialogs.requests[0].kind);
  EXPECT_FALSE(dialogs.requests[0].filters.isEmpty());

  // A folder that does not exist: a failure with 4005.
  dialogs.results = {quarn::shell::FileDialogResult{QString::fromStdString((m_root / "gone" / "e.xml").string())}};
  messages.ExpectOk({kErrorSavingFile});
  EXPECT_TRUE(FAILED(SaveCollectionAs(nullptr, context, 7004, make, 0, 0)));
  EXPECT_EQ(std::vector<UINT>{kErrorSavingFile}, messages.TextIds());
}

// Save As onto a read-only file (0444) in each format: refused with the cause told, the file
// left as it was (bytes and mode); a writable file is replaced and keeps its mode.
TEST_F(CollectionExportTest, SaveAsOntoAReadOnlyFileRefusesAndKeepsIt)
{
  FakeFileDialog dialogs;
  FakeMessageBox messages;
  quarn::shell::AppContext context;
  context.fileDialog = &dialogs;
  context.messageBox = &messages;
  for (const char* name : {"kept.xml", "kept.csv", "kept.html"}) {
    SCOPED_TRACE(name);
    const auto path = m_root / name;
    // Where the tests run as root the mode does not stop a write, so the refusal cannot be left to
    // the opening of the file. The second mode, 0640, shows that a replaced file keeps its
    // permissions.
    for (const auto mode : {std::filesystem::perms(0444), std::filesystem::perms(0640)}) {
      const bool readOnly = mode == std::filesystem::perms(0444);
      // The file of the pass before is removed and written anew, and the mode is set last, after
      // the old text is in.
      std::filesystem::remove(path);
      std::ofstream(path) << "old";
      std::filesystem::permissions(path, mode);
      messages.calls.clear();
      if (readOnly)
        messages.ExpectOk({13184});
      dialogs.results = {quarn::shell::FileDialogResult{QString::fromStdString(path.string())}};
      const HRESULT hr = SaveCollectionAs(
          nullptr, context, 7004, [&] { return m_events; }, 0, 0);
      EXPECT_EQ(readOnly ? E_ACCESSDENIED : S_OK, hr);
      // The old text must be there exactly when the file was read-only, so one check covers both
      // the refusal and the replacement.
      EXPECT_EQ(readOnly, ReadFile(path) == "old");
      EXPECT_EQ(readOnly ? std::vector<UINT>{13184} : std::vector<UINT>{}, messages.TextIds());
      EXPECT_EQ(mode, std::filesystem::status(path).permissions() & std::filesystem::perms::all);
      std::filesystem::permissions(path, std::filesystem::perms(0644));
    }
  }
}

TEST_F(CollectionExportTest, UnwritableOutputAndBrokenStylesheetsFailAndKeepTheOldFile)
{
  // Tests run as root, so a mode bit stops nothing: a folder that is missing, and a name
  // that is a folder, stand for outputs that cannot be written.
  std::filesystem::create_directories(m_root / "taken");
  for (DWORD type : {DWORD(ftXML), DWORD(ftCSV), DWORD(ftHTML)}) {
    EXPECT_TRUE(FAILED(Export(m_events, m_root / "gone" / "out", type, 0))) << type;
    EXPECT_TRUE(FAILED(Export(m_events, m_root / "taken", type, 0))) << type;
  }
  // The failed exports must not have removed the folder to put a file in its place.
  EXPECT_TRUE(std::filesystem::is_directory(m_root / "taken"));

  // Stylesheets that do not parse, that stop the transformation, or that are missing.
  const struct {
    const char* name;
    const char* sheet998;
  } sheets[] = {
      {"not well formed", "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"},
      {"terminates",
       "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
       "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">no</xsl:message></xsl:template>"
       "</xsl:stylesheet>"},
      {"missing", nullptr},
  };
  for (const auto& s : sheets) {
    SCOPED_TRACE(s.name);
    const auto folder = m_root / (std::string("module-") + s.name);
    // The module gets one text and, unless the sheet is null, stylesheet 998 in its XSL folder.
    // The CSV export takes that sheet from the module passed to it, so each case breaks the CSV
    // form alone.
    MakeModule(folder, "7050\tDate\n");
    if (s.sheet998) {
      std::filesystem::create_directories(folder / "XSL");
      std::ofstream(folder / "XSL" / "998.xsl") << s.sheet998;
    }
    HMODULE module = LoadResourceModuleW(quarn::platform::Utf8ToUtf16(folder.string()).c_str());
    ASSERT_TRUE(module);
    const auto path = m_root / "kept.csv";
    // The old text must survive, so the transformation has to succeed before the target file is
    // touched.
    std::ofstream(path) << "old";
    EXPECT_TRUE(FAILED(
        ExportCollectionToFile(module, m_events, quarn::platform::Utf8ToUtf16(path.string()).c_str(), ftCSV, 0)));
    EXPECT_EQ("old", ReadFile(path));

    // Through the save-as of a pane the failure shows 4005.
    HMODULE previous = SetResourceInstance(module);
    FakeFileDialog dialogs;
    FakeMessageBox messages;
    quarn::shell::AppContext context;
    context.fileDialog = &dialogs;
    context.messageBox = &messages;
    dialogs.results = {quarn::shell::FileDialogResult{QString::fromStdString(path.string())}};
    messages.ExpectOk({kErrorSavingFile});
    EXPECT_TRUE(FAILED(SaveCollectionAs(
        nullptr, context, 7004, [&] { return m_events; }, 0, 0)));
    EXPECT_EQ(std::vector<UINT>{kErrorSavingFile}, messages.TextIds());
    // The previous module is put back before this one is freed, so the current instance does not
    // refer to a freed module and the next case starts from the usual texts.
    SetResourceInstance(previous);
    FreeResourceModule(module);
  }
}

}  // namespace

namespace {

TEST_F(CollectionExportTest, PrintHeaderByModeAndAPageOfTheCollection)
{
  // The header for all readers leaves the current reader out even though one is passed. For one
  // reader it names that reader, and without one the header is empty.
  CReaderInfo current(m_reader, 0);
  const QString product = QStringLiteral("Quarn");
  EXPECT_EQ(QStringLiteral("Quarn : Events - All readers"), PanePrintHeader(product, kEvents, true, &current));
  EXPECT_EQ(QStringLiteral("Quarn : Users - Reader : Front door"), PanePrintHeader(product, kUsers, false, &current));
  EXPECT_EQ(QString(), PanePrintHeader(product, kEvents, false, nullptr));

  quarn::shell::AppContext context;
  // Without a frame in the context there is no printer, and printing reports false. The second
  // call, with a frame, asks for a preview without a prompt, as the job recorded by the fake
  // shows.
  EXPECT_FALSE(PrintCollection(
      nullptr, context, kEvents, true, false, true, [&] { return m_events; }, 0, ecReader));
  FakeFrame frame;
  frame.printer.folder = QString::fromStdString(m_root.string());
  context.frame = &frame;
  EXPECT_TRUE(PrintCollection(
      nullptr, context, kEvents, true, true, false, [&] { return m_events; }, 0, ecReader));
  ASSERT_EQ(1u, frame.printer.jobs.size());
  EXPECT_TRUE(frame.printer.jobs[0].preview);
  EXPECT_FALSE(frame.printer.jobs[0].prompt);
  EXPECT_EQ(QStringLiteral("&d&b&p - &P"), frame.printer.jobs[0].footer);
  // The page handed to the printer is the HTML form, and the reader's name is in it because
  // ecReader was asked for.
  const std::string page = ReadFile(frame.printer.pages[0].toStdString());
  EXPECT_NE(std::string::npos, page.find("<TABLE"));
  EXPECT_NE(std::string::npos, page.find("Front door"));
}

}  // namespace
