/*
 * Builds a small resource module as a folder on disk and reads it back through the Win32-style
 * calls, or opens it directly where the error text matters. The usual path is Load, then a string
 * or resource lookup, then FreeResourceModule, which also ends the life of the resource handles.
 * Tests change the folder before loading to vary the content, or after loading to see what the
 * open module keeps.
 */
#include "ResourceModule.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using namespace quarn::platform;

namespace {

// The members are public because the functions in the malformed module test reach them through a
// ResourceModuleTest reference, which protected access from a derived test class would not allow.
class ResourceModuleTest : public ::testing::Test {
public:
  void SetUp() override
  {
    char tmpl[] = "/tmp/quarn-res-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    m_module = m_root / "Quarn_0409";
    // Each line is an id, a tab and the text. The file holds a backslash and an n for 12002, which
    // loading turns into a line break. Text 2 starts with a character of four UTF-8 bytes that
    // takes two UTF-16 units, so with the x it is 3 units long.
    Write("strings.txt", "3001\tHID 26 bit\n12002\tEvent archive\\nline two\n2\t\xF0\x9F\x94\x91x\n");
    Write("XSL/998.xsl", "<csv/>");
    Write("XSL/999.xsl", "<html/>");
    // The length is given because the data contains a zero byte, at which a plain literal would
    // end after "BM".
    Write("BITMAP/223.bmp", std::string("BM\0\x01", 4));
    Write("HTML/Style.css", "body{}");
    // This file and README.md are no resources, but they must not stop the module from opening.
    Write("XSL/.gitkeep", "");
    Write("README.md", "not a resource");
  }
  void TearDown() override { fs::remove_all(m_root); }

  void Write(const fs::path& rel, const std::string& bytes)
  {
    // Creates the type folder when needed, so a test can add a new type such as RCDATA. Writing an
    // existing file replaces its content.
    fs::create_directories((m_module / rel).parent_path());
    std::ofstream(m_module / rel, std::ios::binary) << bytes;
  }
  std::string OpenError()
  {
    std::string error;
    EXPECT_EQ(ResourceModule::Open(m_module, &error), nullptr);
    return error;
  }
  HMODULE Load()
  {
    // The temporary string lives until the end of the full expression, so the pointer is valid
    // during the call.
    return LoadResourceModuleW(reinterpret_cast<LPCWSTR>(std::u16string(m_module.u16string()).c_str()));
  }

  fs::path m_root;
  fs::path m_module;
};

TEST_F(ResourceModuleTest, LoadsStringsWithWin32Semantics)
{
  HMODULE h = Load();
  ASSERT_NE(h, nullptr);
  WCHAR buf[64];
  EXPECT_EQ(LoadStringW(h, 3001, buf, 64), 10);
  EXPECT_EQ(std::u16string(buf), u"HID 26 bit");
  // 13 characters, the line break and 8 more make 22; the terminator is not counted.
  EXPECT_EQ(LoadStringW(h, 12002, buf, 64), 22);
  EXPECT_EQ(std::u16string(buf), u"Event archive\nline two");

  // Cut to the buffer, always terminated; never ends on half a surrogate pair.
  EXPECT_EQ(LoadStringW(h, 3001, buf, 4), 3);
  EXPECT_EQ(std::u16string(buf), u"HID");
  // Room for 2 leaves one unit beside the terminator. That would be the first half of the pair, so
  // nothing is copied; with room for 3 the pair fits and only the x is cut.
  EXPECT_EQ(LoadStringW(h, 2, buf, 2), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(LoadStringW(h, 2, buf, 3), 2);

  // A missing text gives 0 and an empty buffer.
  buf[0] = u'x';
  EXPECT_EQ(LoadStringW(h, 4242, buf, 64), 0);
  EXPECT_EQ(buf[0], 0);

  // bufferMax 0: a read-only pointer to the text.
  LPCWSTR direct = nullptr;
  // In this mode the buffer argument is really the address of a pointer. The text is then read by
  // the returned length, without relying on a terminator.
  EXPECT_EQ(LoadStringW(h, 3001, reinterpret_cast<LPWSTR>(&direct), 0), 10);
  EXPECT_EQ(std::u16string(direct, 10), u"HID 26 bit");

  EXPECT_TRUE(FreeResourceModule(h));
}

TEST_F(ResourceModuleTest, FindsResourcesByTypeAndIdOrName)
{
  HMODULE h = Load();
  ASSERT_NE(h, nullptr);
  // A "#" and a number mean the same as that number as an id, so "#2" is RT_BITMAP. Files with a
  // numeric name are found by number without the extension, others by the full name with it, in
  // either case.
  struct Case {
    LPCWSTR name;
    LPCWSTR type;
    std::string bytes;  // empty: not found
  } cases[] = {
      {MAKEINTRESOURCEW(998), u"XSL", "<csv/>"},
      {u"#999", u"xsl", "<html/>"},
      {MAKEINTRESOURCEW(223), RT_BITMAP, std::string("BM\0\x01", 4)},
      {MAKEINTRESOURCEW(223), u"#2", std::string("BM\0\x01", 4)},
      {u"STYLE.CSS", RT_HTML, "body{}"},
      {u"style.css", u"HTML", "body{}"},
      {MAKEINTRESOURCEW(997), u"XSL", ""},
      {MAKEINTRESOURCEW(998), u"BITMAP", ""},
      {u".gitkeep", u"XSL", ""},
      {u"README.md", u"XSL", ""},
      {MAKEINTRESOURCEW(998), MAKEINTRESOURCEW(99), ""},
  };
  for (const auto& c : cases) {
    HRSRC r = FindResourceW(h, c.name, c.type);
    if (c.bytes.empty()) {
      EXPECT_EQ(r, nullptr);
      continue;
    }
    ASSERT_NE(r, nullptr);
    HGLOBAL g = LoadResource(h, r);
    ASSERT_NE(g, nullptr);
    const DWORD size = SizeofResource(h, r);
    // The size must come from SizeofResource, since the bitmap bytes contain a zero.
    EXPECT_EQ(std::string(static_cast<const char*>(LockResource(g)), size), c.bytes);
  }
  EXPECT_TRUE(FreeResourceModule(h));
}

// Resources are read when first asked for: once read they stay as they were (callers hold
// pointers to them), and one whose file went away after the module was opened is missing.
TEST_F(ResourceModuleTest, AResourceReadOnceStaysAndOneGoneIsMissing)
{
  HMODULE h = Load();
  ASSERT_NE(h, nullptr);
  HRSRC css = FindResourceW(h, u"STYLE.CSS", RT_HTML);
  ASSERT_NE(css, nullptr);
  Write("HTML/Style.css", "changed");
  // The second lookup must return the same handle with the old bytes behind it, although the file
  // now says "changed".
  EXPECT_EQ(FindResourceW(h, u"STYLE.CSS", RT_HTML), css);
  EXPECT_EQ(std::string(static_cast<const char*>(LockResource(LoadResource(h, css))), SizeofResource(h, css)),
            "body{}");

  // 999 was there when the module was opened but has not been looked up yet, so nothing of it has
  // been read.
  fs::remove(m_module / "XSL/999.xsl");
  EXPECT_EQ(FindResourceW(h, MAKEINTRESOURCEW(999), u"XSL"), nullptr);
  EXPECT_TRUE(FreeResourceModule(h));
}

TEST_F(ResourceModuleTest, AResourceAndTheStringTableAreReadWholeWhateverTheirSize)
{
  // Covers an empty file, a single byte, both sides of 65536 and a size well beyond it.
  const size_t sizes[] = {0, 1, 4095, 65536, 65537, 300001};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::string bytes(sizes[i], '\0');
    // The letters repeat every 26 bytes, and 65536 leaves a rest of 16 when divided by 26, so a 64
    // KiB block that was lost or read twice would not match. Adding i makes the files differ from
    // each other.
    for (size_t b = 0; b < bytes.size(); ++b)
      bytes[b] = static_cast<char>('a' + (b * 7 + i) % 26);
    Write("RCDATA/" + std::to_string(i + 1), bytes);
  }
  std::string table;
  int last = 0;
  // Lines are 93 to 96 bytes long, so the loop ends with id 2095, and last keeps that id for the
  // check of the table's end.
  while (table.size() < 200000) {
    ++last;
    table += std::to_string(last) + "\t" + std::string(90, static_cast<char>('A' + last % 26)) + "\n";
  }
  Write("strings.txt", table);
  HMODULE h = Load();
  ASSERT_NE(h, nullptr);
  for (size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i]);
    HRSRC r = FindResourceW(h, MAKEINTRESOURCEW(static_cast<UINT>(i + 1)), RT_RCDATA);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(SizeofResource(h, r), sizes[i]);
    const auto* data = static_cast<const char*>(LockResource(LoadResource(h, r)));
    std::string expected(sizes[i], '\0');
    for (size_t b = 0; b < expected.size(); ++b)
      expected[b] = static_cast<char>('a' + (b * 7 + i) % 26);
    // An empty resource is still found and has size 0; its data pointer is not used.
    EXPECT_TRUE(sizes[i] == 0 || std::string(data, sizes[i]) == expected);
  }
  WCHAR buf[100] = {};
  // The first and the last line stand for the whole table. Id 1 is filled with 'A' + 1, that is B.
  for (int id : {1, last}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(LoadStringW(h, static_cast<UINT>(id), buf, 100), 90);
    EXPECT_EQ(buf[0], static_cast<WCHAR>(u'A' + id % 26));
  }
  EXPECT_TRUE(FreeResourceModule(h));
}

TEST_F(ResourceModuleTest, RefusesUnknownHandlesWithoutTouchingThem)
{
  HMODULE h = Load();
  ASSERT_NE(h, nullptr);
  HRSRC r = FindResourceW(h, MAKEINTRESOURCEW(998), u"XSL");
  ASSERT_NE(r, nullptr);

  // A valid address that was never handed out as a module or resource handle.
  int bogus = 0;
  WCHAR buf[8] = {u'x'};
  EXPECT_EQ(LoadStringW(&bogus, 3001, buf, 8), 0);
  EXPECT_EQ(LoadStringW(nullptr, 3001, buf, 8), 0);
  EXPECT_EQ(FindResourceW(&bogus, MAKEINTRESOURCEW(998), u"XSL"), nullptr);
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(998), u"XSL"), nullptr);
  EXPECT_EQ(LoadResource(h, &bogus), nullptr);
  EXPECT_EQ(SizeofResource(h, &bogus), 0u);
  EXPECT_FALSE(FreeResourceModule(&bogus));

  EXPECT_TRUE(FreeResourceModule(h));
  // From here on h and r are both stale: freeing twice fails, and the resource handle has gone
  // with its module.
  EXPECT_FALSE(FreeResourceModule(h));
  EXPECT_EQ(LoadResource(h, r), nullptr);
  EXPECT_EQ(LoadStringW(h, 3001, buf, 8), 0);
}

TEST_F(ResourceModuleTest, RefusesMalformedModulesCleanly)
{
  struct Case {
    const char* what;
    std::function<void(ResourceModuleTest&)> spoil;
    const char* errorPart;
  } cases[] = {
      {"missing folder", [](ResourceModuleTest& t) { fs::remove_all(t.m_module); }, "no such module folder"},
      {"no string table", [](ResourceModuleTest& t) { fs::remove(t.m_module / "strings.txt"); }, "strings.txt"},
      {"malformed string table", [](ResourceModuleTest& t) { t.Write("strings.txt", "1\tok\n2 no tab\n3\tbad \\x\n"); },
       "strings.txt:2: no tab between id and text (and 1 more)"},
      {"string table is a folder",
       [](ResourceModuleTest& t) {
         fs::remove(t.m_module / "strings.txt");
         fs::create_directory(t.m_module / "strings.txt");
       },
       "not a regular file"},
      {"bad type name", [](ResourceModuleTest& t) { t.Write("X-SL/1.xsl", "a"); }, "bad resource type name"},
      {"bad resource name", [](ResourceModuleTest& t) { t.Write("XSL/a b.xsl", "a"); }, "bad resource name"},
      {"same id twice", [](ResourceModuleTest& t) { t.Write("XSL/998.txt", "a"); }, "resource given twice"},
      {"folder in a type", [](ResourceModuleTest& t) { fs::create_directories(t.m_module / "XSL/sub"); },
       "not a regular file"},
      {"fifo as resource",
       [](ResourceModuleTest& t) { ASSERT_EQ(mkfifo((t.m_module / "XSL/5.xsl").c_str(), 0600), 0); },
       "not a regular file"},
      {"huge resource",
       [](ResourceModuleTest& t) {
         // Resizing sets the length to one byte over the limit without writing that much data.
         t.Write("BITMAP/1.bmp", "");
         fs::resize_file(t.m_module / "BITMAP/1.bmp", kMaxResourceBytes + 1);
       },
       "larger than"},
      {"huge string table",
       [](ResourceModuleTest& t) { fs::resize_file(t.m_module / "strings.txt", kMaxStringTableBytes + 1); },
       "larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs an intact module, so that the error comes from its own change and not from
    // the one before. The folder of the last case is removed by the regular TearDown.
    TearDown();
    SetUp();
    c.spoil(*this);
    EXPECT_NE(OpenError().find(c.errorPart), std::string::npos) << OpenError();
    // The Win32-style call must refuse the same module, and reports it only by a null handle.
    EXPECT_EQ(Load(), nullptr);
  }
}

}  // namespace
