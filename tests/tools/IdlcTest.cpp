// The IDL compiler: what it reads from IDL text, what it refuses, what it writes.
#include "CodeWriter.h"
#include "IdlParser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace quarn::idlc;

namespace {

// Holds the IDL compiler to its three stages: IdlParser turns text into a Model, CodeWriter checks
// that Model when constructed, and its Header, Source and NotImplemented return C++ text.
// Malformed text has to fail in the parser, while well-formed IDL that cannot be generated has to
// fail in the CodeWriter constructor. Generated text is checked by searching for exact fragments,
// so a change of spacing in the writer also needs a change here. Tests share this sample; its
// member order matters, because ids and table names are derived from it.
const char* const kSample = R"(
import "oaidl.idl";
typedef [uuid(11111111-2222-3333-4444-555555555500), helpstring("Modes")]
enum EMode {
  [helpstring("Off")] mOff,
  mOn = 4,
  mNext,
  mMask = (mOn | 1) << 8,
  mNeg = -2,
  mHigh = 0x80040201L,
} EMode;

[object, uuid(11111111-2222-3333-4444-555555555501), dual, oleautomation, helpstring("Base")]
interface IBase : IDispatch {
  [propget] HRESULT Name([out, retval] BSTR* p);
  [propput] HRESULT Name([in] BSTR p);
  [id(0x60020005)] HRESULT Fixed();
  HRESULT Later();
};

[object, uuid(11111111-2222-3333-4444-555555555502), dual, helpstring("Derived")]
interface IDerived : IBase {
  HRESULT Go([in, optional, defaultvalue(mNext)] EMode mode, [in, defaultvalue("a\"b")] BSTR text,
             [in, optional, defaultvalue(-1.5)] double d, [out, retval] IBase** ppResult);
  [hidden, restricted] HRESULT _Raw([in] unsigned char* buffer, [in] long length);
  HRESULT Big([out, retval] unsigned __int64* value);
  [propget, id(DISPID_NEWENUM), restricted] HRESULT _NewEnum([out, retval] IUnknown** ppEnum);
};

[uuid(11111111-2222-3333-4444-555555555503)]
dispinterface _IEvents {
  properties:
  methods:
    [id(1)] void OnThing([in] long value);
};

[uuid(11111111-2222-3333-4444-555555555504), version(2.3), helpstring("Sample library")]
library SampleLib {
  importlib("stdole2.tlb");
  interface IBase;
  [uuid(11111111-2222-3333-4444-555555555505)]
  coclass Thing {
    [default] interface IDerived;
    [default, source] dispinterface _IEvents;
  };
};
)";

TEST(IdlParser, ReadsDeclarations)
{
  // The text needs no file on disk; the name passed with it gives the source name, here without
  // its extension.
  Model m = IdlParser().ParseText(kSample, "Sample.idl");
  EXPECT_EQ("Sample", m.sourceName);
  EXPECT_EQ("SampleLib", m.library.name);
  EXPECT_EQ(2, m.library.major);
  EXPECT_EQ(3, m.library.minor);

  const Enum* e = m.FindEnum("EMode");
  // Asserted, not just expected, because the pointer is dereferenced below.
  ASSERT_NE(nullptr, e);
  std::vector<std::int64_t> values;
  for (const Enumerator& v : e->values)
    values.push_back(v.value);
  // A value without an initializer is the one before plus one, so mNext is 5. mMask is (4 | 1) <<
  // 8 = 0x500. mHigh fits in 32 bits only as unsigned and is kept as the negative 32-bit number
  // with the same bits.
  EXPECT_EQ((std::vector<std::int64_t>{0, 4, 5, 0x500, -2, static_cast<std::int32_t>(0x80040201u)}), values);
  EXPECT_EQ("Off", e->values[0].help);

  const Interface* derived = m.FindInterface("IDerived");
  ASSERT_NE(nullptr, derived);
  EXPECT_EQ("IBase", derived->base);
  EXPECT_TRUE(derived->dual);
  const Method& go = derived->methods[0];
  ASSERT_EQ(4u, go.params.size());
  EXPECT_EQ(DefaultValue::Kind::Integer, go.params[0].defaultValue.kind);
  // The default was written as mNext; the parser has already resolved it to that enumerator's
  // value.
  EXPECT_EQ(5, go.params[0].defaultValue.integer);
  // The sample is a raw string, so the IDL itself contains the backslash; the parser removes it
  // and keeps the quote.
  EXPECT_EQ("a\"b", go.params[1].defaultValue.text);
  EXPECT_EQ(-1.5, go.params[2].defaultValue.real);
  EXPECT_TRUE(go.params[3].retval);
  // Both stars of IBase** are counted. CodeWriter::Map expects exactly two for an [out] interface:
  // one for the interface pointer, one for passing it by reference.
  EXPECT_EQ(2, go.params[3].type.pointers);
  // A type of two words becomes one name, which is the form the writer's scalar table is keyed by.
  EXPECT_EQ("unsigned __int64", derived->methods[2].params[0].type.name);

  const Interface* events = m.FindInterface("_IEvents");
  ASSERT_NE(nullptr, events);
  EXPECT_TRUE(events->dispinterface);
  ASSERT_EQ(1u, m.coclasses.size());
  EXPECT_TRUE(m.coclasses[0].interfaces[1].isDefault && m.coclasses[0].interfaces[1].source);
}

TEST(IdlParser, RefusesMalformedInput)
{
  // Each text should fail for one reason, named by a fragment of its message. 0x123456789 needs 33
  // bits, unlike the sample's 0x80040201, which fills 32.
  struct Case {
    const char* idl;
    const char* message;
  } cases[] = {
      {"[object] interface I : IUnknown { HRESULT F(); };", "has no uuid"},
      {"[object, uuid(1234)] interface I : IUnknown {};", "malformed uuid"},
      {"[object, uuid(11111111-2222-3333-4444-555555555501)] interface I : IUnknown {\n HRESULT F([in] BSTR \"x); };",
       "unterminated string"},
      {"[object, uuid(11111111-2222-3333-4444-555555555501)] interface I : IUnknown { long F(); };",
       "must return HRESULT"},
      {"enum E { a = b };", "unknown constant b"},
      {"enum E { a = 0x123456789 };", "does not fit in 32 bits"},
      {"enum E { a, a };", "declared twice"},
      {"import \"missing.idl\";", "cannot find imported file"},
      {"interface", "expected an interface name"},
      {"/* open", "unterminated comment"},
  };
  for (const Case& c : cases) {
    try {
      IdlParser().ParseText(c.idl, "Bad.idl");
      // Reached only if ParseText returned without throwing.
      ADD_FAILURE() << "accepted: " << c.idl;
    } catch (const std::runtime_error& e) {
      std::string what = e.what();
      EXPECT_NE(std::string::npos, what.find(c.message)) << what;
      // The message must begin with the file name, so position 0 is required, not merely a match
      // somewhere.
      EXPECT_EQ(0u, what.find("Bad.idl:")) << what;
    }
  }
}

TEST(CodeWriter, RefusesWhatCannotBeGenerated)
{
  // Left open on purpose: each body is appended and the interface closed when the text is put
  // together below.
  const char* head = "[object, uuid(11111111-2222-3333-4444-555555555501), dual] interface I : IDispatch {\n";
  // F and f clash because names are compared in lower case. "[out] long x" lacks the pointer an
  // [out] parameter needs, and "[in] BSTR**" has one level more than the single pointer Map takes
  // as a buffer.
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {"HRESULT F([out, retval] long* a, [in] long b);", "must be the last"},
      {"HRESULT F([in] Unknown x);", "unknown type 'Unknown'"},
      {"HRESULT F([in] BSTR** x);", "is not supported"},
      {"HRESULT F([out] long x);", "is not supported"},
      {"HRESULT F([in, defaultvalue(\"x\")] long x);", "text default"},
      {"HRESULT F(); HRESULT f();", "declared twice"},
      {"[propput] HRESULT P();", "property put needs"},
      {"[propget] HRESULT P([in] long x);", "property get needs"},
  };
  for (const Case& c : cases) {
    // Parsed outside the try block, so an exception from the parser fails the test instead of
    // passing for the writer's refusal.
    Model m = IdlParser().ParseText(std::string(head) + c.body + "};", "Bad.idl");
    try {
      // Constructing is enough: the constructor runs Check over the whole model before any text is
      // written.
      CodeWriter w(m);
      ADD_FAILURE() << "accepted: " << c.body;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(c.message)) << e.what();
    }
  }
  Model unknownBase = IdlParser().ParseText(
      "[object, uuid(11111111-2222-3333-4444-555555555501)] interface I : IMissing {};", "Bad.idl");
  // The braces matter: as a statement, CodeWriter(unknownBase) would declare a new variable of
  // that name.
  EXPECT_THROW(CodeWriter{unknownBase}, std::runtime_error);
}

TEST(CodeWriter, WritesDeclarationsAndTables)
{
  Model m = IdlParser().ParseText(kSample, "Sample.idl");
  CodeWriter w(m);
  std::string header = w.Header();
  auto has = [](const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; };
  // Declarations in IDL order, with get_/put_ names.
  std::size_t get = header.find("virtual HRESULT get_Name(BSTR* p) = 0;");
  std::size_t put = header.find("virtual HRESULT put_Name(BSTR p) = 0;");
  ASSERT_NE(std::string::npos, get);
  EXPECT_LT(get, put);
  EXPECT_TRUE(has(header, "struct IDerived : public IBase {"));
  EXPECT_TRUE(has(header, "virtual HRESULT Go(EMode mode, BSTR text, double d, IBase** ppResult) = 0;"));
  // An [in] pointer to a scalar is taken as a raw buffer and keeps its star, while the scalar
  // names are mapped: unsigned char to BYTE, long to LONG.
  EXPECT_TRUE(has(header, "virtual HRESULT _Raw(BYTE* buffer, LONG length) = 0;"));
  // Values below -0xFFFF are written as a cast of the unsigned hex form.
  EXPECT_TRUE(has(header, "mHigh = static_cast<LONG>(0x80040201u),"));
  EXPECT_TRUE(has(header, "QUARN_COM_INTERFACE_ID(IDerived, \"11111111-2222-3333-4444-555555555502\")"));
  // A dispinterface's id gets the prefix DIID_ instead of IID_.
  EXPECT_TRUE(has(header, "inline constexpr IID DIID__IEvents"));
  EXPECT_TRUE(has(header, "inline constexpr CLSID CLSID_Thing"));
  EXPECT_TRUE(has(header, "inline constexpr GUID LIBID_SampleLib"));

  // An interface's tables list inherited members first. IDerived has IBase's four at 0 to 3, then
  // Go at 4 and _Raw at 5, hence the 5 in the name of _Raw's parameter table.
  std::string source = w.Source("Sample.h");
  // The get and put of a property share the id of the first; an explicit id keeps its slot.
  EXPECT_TRUE(has(source, "{u\"Name\", 0x60020000, ::quarn::com::kInvokePropertyGet"));
  // An id is 0x60000000 + (depth << 16) + index. IBase sits on IDispatch, so its depth is 2 and
  // the get at index 0 has 0x60020000; the put, at index 1, takes over that id.
  EXPECT_TRUE(has(source, "{u\"Name\", 0x60020000, ::quarn::com::kInvokePropertyPut"));
  EXPECT_TRUE(has(source, "{u\"Fixed\", 0x60020005,"));
  // Fixed still occupies index 2 despite its explicit id, so Later is counted as index 3.
  EXPECT_TRUE(has(source, "{u\"Later\", 0x60020003,"));
  // IDerived is one level deeper, and the index starts again at 0 with its own first method.
  EXPECT_TRUE(has(source, "{u\"Go\", 0x60030000,"));
  EXPECT_TRUE(has(source, "{u\"_NewEnum\", -4, ::quarn::com::kInvokePropertyGet"));
  // A member with a raw buffer is not reachable late-bound.
  EXPECT_TRUE(has(source,
                  "{u\"_Raw\", 0x60030001, ::quarn::com::kInvokeFunc, ::quarn::com::kMemberHidden | "
                  "::quarn::com::kMemberRestricted, QuarnIdl_IDerived_5_Params, 2, 2, nullptr, nullptr}"));
  EXPECT_TRUE(has(source, "u\"a\\\"b\""));  // text default escaped
  EXPECT_TRUE(has(source, "class QuarnIdl_IDerived_Proxy final"));
  // A dispinterface gets member tables but no proxy class.
  EXPECT_FALSE(has(source, "class QuarnIdl__IEvents_Proxy"));
}

TEST(CodeWriter, WritesANotImplementedBasePerInterface)
{
  Model m = IdlParser().ParseText(kSample, "Sample.idl");
  const std::string text = CodeWriter(m).NotImplemented("Sample.h");
  auto has = [&](const std::string& part) { return text.find(part) != std::string::npos; };
  EXPECT_TRUE(has("#include \"Sample.h\""));
  // Each interface's own methods, unnamed; by default over its bases' down to IDispatch.
  EXPECT_TRUE(
      has("template <class Base = IBaseNotImpl<IDispatchNotImpl<IDerived>>>\nclass IDerivedNotImpl : public Base {"));
  // Parameters appear by type alone, since Signature is called with named set to false.
  EXPECT_TRUE(has("  HRESULT Go(EMode, BSTR, double, IBase**) override { return E_NOTIMPL; }\n"));
  EXPECT_TRUE(has("  HRESULT put_Name(BSTR) override { return E_NOTIMPL; }\n"));
  EXPECT_TRUE(has("class IDispatchNotImpl : public Base {"));
  // The base's methods belong to the base's own not-implemented class only.
  const std::size_t derived = text.find("class IDerivedNotImpl");
  // Without this, a missing class would start the next search at npos, which finds nothing and
  // would let that check pass.
  ASSERT_NE(std::string::npos, derived);
  // The search starts at the derived class because Fixed does appear earlier, in IBaseNotImpl.
  EXPECT_EQ(std::string::npos, text.find("HRESULT Fixed()", derived));
  EXPECT_FALSE(has("_IEventsNotImpl")) << "a dispinterface has no methods to stand in for";
}

TEST(IdlParser, ImportedFilesDeclareButGenerateNothing)
{
  // The process id keeps test programs running at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("idlc-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream is closed at the end of the statement, so the file is complete before it
  // is parsed.
  std::ofstream(dir / "Base.idl") << "[object, uuid(11111111-2222-3333-4444-555555555509), dual]\n"
                                     "interface IOther : IDispatch { HRESULT Ping(); };\n"
                                     "enum EShared { esA = 7 };\n";
  std::ofstream(dir / "Main.idl") << "import \"Base.idl\";\n"
                                     "[object, uuid(11111111-2222-3333-4444-55555555550a), dual]\n"
                                     "interface IUser : IOther { HRESULT Use([in, defaultvalue(esA)] EShared e,"
                                     " [out, retval] IOther** o); };\n";
  Model m = IdlParser().ParseFile((dir / "Main.idl").string());
  // The model now holds what the writer needs, so the files can go before the first assertion that
  // could end the test.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(std::vector<std::string>{"Base"}, m.imports);
  CodeWriter w(m);
  std::string header = w.Header();
  EXPECT_NE(std::string::npos, header.find("#include \"Base.h\""));
  // The imported interface is in the model for lookups, but its definition is left to the included
  // Base.h.
  EXPECT_EQ(std::string::npos, header.find("struct IOther : public"));
  EXPECT_NE(std::string::npos, header.find("struct IUser : public IOther"));
  // The imported base still counts towards the depth: IDispatch gives IOther 2 and IUser 3.
  EXPECT_NE(std::string::npos, w.Source("Main.h").find("{u\"Use\", 0x60030000,"));
}

}  // namespace
