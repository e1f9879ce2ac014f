// The table-driven IDispatch over the generated tables of TestObjects.idl.
#include "Calculator.h"
#include "DispatchTestUtil.h"

#include <gtest/gtest.h>

using namespace quarn::test;

namespace {

// Drives a calculator object through IDispatch as a script would and compares the outcome with
// what its C++ interface shows. SetUp makes a new object for each test and keeps two interfaces of
// it, so a late-bound put can be read back early-bound and no state carries over between tests.
// Most calls go through CallByName, which resolves the name, reverses the arguments and returns
// the HRESULT, the result and the index of a bad argument. Tests that need references, a wrong id
// or a wrong IID build DISPPARAMS themselves and call Invoke directly.
class DispatchImplTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_EQ(S_OK, CCalculator::CreateInstance(&m_calc));
    ASSERT_EQ(S_OK, m_calc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&m_disp)));
  }
  CComPtr<ICalculator> m_calc;
  CComPtr<IDispatch> m_disp;
};

TEST_F(DispatchImplTest, NamesResolveWithoutRegardToCase)
{
  struct Case {
    const char16_t* name;
    DISPID id;
  } cases[] = {
      {u"Add", 1}, {u"ADD", 1}, {u"colour", 6}, {u"Name", 0x60020000}, {u"_internal", 10}, {u"Fire", 11},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.id, DispidOf(m_disp, c.name))
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));

  // The first name is the member and the rest are its parameters. One unknown name fails the whole
  // call, yet the ids of the names that were found are still filled in.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"describe"), const_cast<LPOLESTR>(u"OTHER"), const_cast<LPOLESTR>(u"nope")};
  DISPID ids[3];
  EXPECT_EQ(DISP_E_UNKNOWNNAME, m_disp->GetIDsOfNames(IID_NULL, names, 3, 0, ids));
  EXPECT_EQ(2, ids[0]);
  // The two equal ids mean different things: ids[0] is the member's DISPID, while this one is the
  // zero-based position of Describe's third parameter.
  EXPECT_EQ(2, ids[1]);  // parameter position
  EXPECT_EQ(DISPID_UNKNOWN, ids[2]);

  LPOLESTR unknown = const_cast<LPOLESTR>(u"Subtract");
  // Starting at 0 shows that the failing call itself wrote DISPID_UNKNOWN.
  DISPID id = 0;
  EXPECT_EQ(DISP_E_UNKNOWNNAME, m_disp->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &id));
  EXPECT_EQ(DISPID_UNKNOWN, id);
}

TEST_F(DispatchImplTest, CallsCoerceArgumentsAndFillDefaults)
{
  CComPtr<ICalculator> other;
  ASSERT_EQ(S_OK, CCalculator::CreateInstance(&other));
  other->put_Colour(clrBlue);
  CComQIPtr<IDispatch> otherDisp(other);

  struct Case {
    const char* what;
    const char16_t* name;
    // In declared order; CallByName reverses them for DISPPARAMS.
    std::vector<Var> args;
    HRESULT hr;
    std::u16string result;
    // An index into the reversed array, with ~0u meaning not checked. In Add("abc", 1) the bad
    // text is declared first and so sits at index 1; in Add(1, 3e10) the bad number is declared
    // last and sits at index 0.
    UINT argErr;
  } cases[] = {
      {"plain", u"Add", {Var(2), Var(3)}, S_OK, u"5", ~0u},
      {"text to long", u"Add", {Var(u"7"), Var(1.0)}, S_OK, u"8", ~0u},
      {"default of an omitted argument", u"Add", {Var(4)}, S_OK, u"14", ~0u},
      {"argument left out explicitly", u"Add", {Var(4), Var::Missing()}, S_OK, u"14", ~0u},
      {"text and enum defaults", u"Describe", {Var(2)}, S_OK, u"2/8N2/8", ~0u},
      {"second given", u"Describe", {Var(1), Var(u"7E1")}, S_OK, u"1/7E1/8", ~0u},
      {"optional VARIANT without default", u"Echo", {}, S_OK, u"<err:80020004>", ~0u},
      {"VARIANT passed as is", u"Echo", {Var(u"x")}, S_OK, u"x", ~0u},
      {"every scalar type", u"Scale", {Var(1.5), Var(u"2"), Var::Bool(true), Var(3), Var(10.0)}, S_OK, u"10", ~0u},
      {"interface argument", u"Combine", {Var(otherDisp.p)}, S_OK, u"9", ~0u},
      {"object returned", u"Child", {}, S_OK, u"<?>", ~0u},
      {"too few", u"Add", {}, DISP_E_BADPARAMCOUNT, u"", ~0u},
      {"too many", u"Add", {Var(1), Var(2), Var(3)}, DISP_E_BADPARAMCOUNT, u"", ~0u},
      {"text that is no number", u"Add", {Var(u"abc"), Var(1)}, DISP_E_TYPEMISMATCH, u"", 1},
      {"number out of range", u"Add", {Var(1), Var(3e10)}, DISP_E_OVERFLOW, u"", 0},
      {"text for an interface", u"Combine", {Var(u"x")}, DISP_E_TYPEMISMATCH, u"", 0},
  };
  for (Case& c : cases) {
    CallResult r = CallByName(m_disp, c.name, DISPATCH_METHOD, c.args);
    EXPECT_EQ(c.hr, r.hr) << c.what;
    // "<?>" is what Var::Text gives for a value that has no text form. The object from Child is
    // checked after the loop instead.
    if (SUCCEEDED(c.hr) && c.result != u"<?>") {
      EXPECT_EQ(c.result, r.result.Text()) << c.what;
    }
    // A failed call must leave the result as empty as CallByName passed it in.
    if (FAILED(c.hr)) {
      EXPECT_EQ(VT_EMPTY, r.result.v.vt) << c.what;
    }
    if (c.argErr != ~0u) {
      EXPECT_EQ(c.argErr, r.argErr) << c.what;
    }
  }

  // The object returned late-bound is a calculator of its own.
  CallResult child = CallByName(m_disp, u"Child", DISPATCH_METHOD, {});
  // A fatal check, because the next line calls through pdispVal. The Var in child owns the
  // reference and keeps the object alive for that call.
  ASSERT_EQ(VT_DISPATCH, child.result.v.vt);
  CallResult sum = CallByName(child.result.v.pdispVal, u"Add", DISPATCH_METHOD, {Var(20), Var(22)});
  EXPECT_EQ(u"42", sum.result.Text());
}

TEST_F(DispatchImplTest, PropertiesAndNamedArguments)
{
  const DISPID put = DISPID_PROPERTYPUT;
  // The text "2" is coerced to the enum's value, which the early-bound getter then reports as
  // clrGreen.
  EXPECT_EQ(S_OK, CallByName(m_disp, u"Colour", DISPATCH_PROPERTYPUT, {Var(u"2")}, {put}).hr);
  EColour early = clrRed;
  m_calc->get_Colour(&early);
  EXPECT_EQ(clrGreen, early);  // the late-bound put reached the C++ method
  EXPECT_EQ(u"2", CallByName(m_disp, u"Colour", DISPATCH_PROPERTYGET, {}).result.Text());
  // Callers that cannot tell a method call from a property read send both flags, and the getter
  // must answer that too.
  EXPECT_EQ(u"2", CallByName(m_disp, u"colour", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}).result.Text());

  EXPECT_EQ(S_OK, CallByName(m_disp, u"Name", DISPATCH_PROPERTYPUT, {Var(u"front door")}, {put}).hr);
  EXPECT_EQ(u"front door", CallByName(m_disp, u"Name", DISPATCH_PROPERTYGET, {}).result.Text());

  // A put needs its value as the named argument DISPID_PROPERTYPUT.
  EXPECT_EQ(DISP_E_PARAMNOTOPTIONAL, CallByName(m_disp, u"Colour", DISPATCH_PROPERTYPUT, {Var(3)}).hr);
  // A get has no put to fall back on, a method no get.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, CallByName(m_disp, u"Add", DISPATCH_PROPERTYPUT, {Var(3)}, {put}).hr);

  // By name: colour first, framing left out, other named.
  CallResult named = CallByName(m_disp, u"Describe", DISPATCH_METHOD, {Var(3), Var(2)}, {0, 2});
  // Name 0 takes 3 and name 2 takes 2, while the parameter between them falls back to its default
  // "8N2", which gives "3/8N2/2".
  EXPECT_EQ(S_OK, named.hr);
  EXPECT_EQ(u"3/8N2/2", named.result.Text());
  // A required parameter missing among named ones.
  EXPECT_EQ(DISP_E_PARAMNOTOPTIONAL, CallByName(m_disp, u"Describe", DISPATCH_METHOD, {Var(u"7E1")}, {1}).hr);
  // One DISPID for two arguments makes the last value, 2, the named one. Reversed, it comes first,
  // so the unknown name is reported at index 0.
  CallResult badName = CallByName(m_disp, u"Add", DISPATCH_METHOD, {Var(1), Var(2)}, {7});
  EXPECT_EQ(DISP_E_PARAMNOTFOUND, badName.hr);
  EXPECT_EQ(0u, badName.argErr);

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT r;
  VariantInit(&r);
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, m_disp->Invoke(999, IID_NULL, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr));
  // Member 1 exists but gets no arguments here, so the test also shows that the wrong IID is
  // reported ahead of the bad argument count.
  EXPECT_EQ(DISP_E_UNKNOWNINTERFACE, m_disp->Invoke(1, IID_IDispatch, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr));
}

TEST_F(DispatchImplTest, OutParametersByReference)
{
  // Typed references; what an [out] reference held before is freed, not leaked.
  LONG value = 5;
  // The callee frees this string and stores a new one in its place, so it has to come from the
  // BSTR allocator.
  BSTR text = SysAllocString(u"old");
  VARIANT args[2];
  // Arguments lie in reverse, so args[1] is the first parameter. The array is not cleared
  // afterwards because a VT_BYREF variant does not own what it points at.
  args[1].vt = VT_BYREF | VT_I4;
  args[1].plVal = &value;
  args[0].vt = VT_BYREF | VT_BSTR;
  args[0].pbstrVal = &text;
  DISPPARAMS params{args, nullptr, 2, 0};
  ASSERT_EQ(S_OK, m_disp->Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
  EXPECT_EQ(-5, value);
  EXPECT_EQ(u"swapped", ToText(text));
  SysFreeString(text);

  // References to VARIANTs, as scripts pass them: converted in and written back.
  Var in(u"12");
  Var out;
  args[1].vt = VT_BYREF | VT_VARIANT;
  args[1].pvarVal = &in.v;
  args[0].vt = VT_BYREF | VT_VARIANT;
  args[0].pvarVal = &out.v;
  ASSERT_EQ(S_OK, m_disp->Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
  // The text "12" was converted to a number for the call, and the negated result replaced the
  // string, so the caller's variant changed its type as well.
  EXPECT_EQ(VT_I4, in.v.vt);
  EXPECT_EQ(-12, in.v.lVal);
  EXPECT_EQ(u"swapped", out.Text());

  // An out parameter must be a reference.
  Var plain(3);
  // A plain struct copy is enough, since a VT_I4 value owns nothing. args[0] still refers to out.
  args[1] = plain.v;
  UINT argErr = 0;
  EXPECT_EQ(DISP_E_TYPEMISMATCH, m_disp->Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argErr));
  EXPECT_EQ(1u, argErr);
}

TEST_F(DispatchImplTest, FailureCarriesTheErrorInfo)
{
  EXCEPINFO excep{};
  CallResult r = CallByName(m_disp, u"Fail", DISPATCH_METHOD, {Var(static_cast<LONG>(E_ACCESSDENIED))}, {}, &excep);
  // When the caller passes an EXCEPINFO, the method's own HRESULT moves into scode and Invoke
  // returns DISP_E_EXCEPTION.
  EXPECT_EQ(DISP_E_EXCEPTION, r.hr);
  EXPECT_EQ(E_ACCESSDENIED, excep.scode);
  EXPECT_EQ(u"Quarn.Calculator", ToText(excep.bstrSource));
  EXPECT_NE(std::u16string::npos, ToText(excep.bstrDescription).find(u"failed on purpose"));
  // The strings in EXCEPINFO belong to the caller. SysFreeString accepts null for one that was not
  // set.
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);

  // A failure without error info of its own reports none, whatever an earlier call left.
  quarn::com::ReportError(E_FAIL, IID_ICalculator, u"stale", u"stale");
  // The strings were freed above, so the old pointers are wiped before the struct is used again;
  // the null check below depends on it.
  excep = EXCEPINFO{};
  // An empty VARIANT gets past the argument conversion, and the method then fails with E_POINTER.
  // Text for the same parameter is refused earlier, with DISP_E_TYPEMISMATCH.
  r = CallByName(m_disp, u"Combine", DISPATCH_METHOD, {Var()}, {}, &excep);
  EXPECT_EQ(DISP_E_EXCEPTION, r.hr);
  EXPECT_EQ(E_POINTER, excep.scode);
  EXPECT_EQ(nullptr, excep.bstrDescription);

  // Without EXCEPINFO the method's own HRESULT comes back; the error info stays on the thread.
  EXPECT_EQ(E_ACCESSDENIED, CallByName(m_disp, u"Fail", DISPATCH_METHOD, {Var(static_cast<LONG>(E_ACCESSDENIED))}).hr);
  CComPtr<IErrorInfo> info;
  // GetErrorInfo hands over the thread's error object and clears it there, so it can be fetched
  // once.
  ASSERT_EQ(S_OK, GetErrorInfo(0, &info));
  CComBSTR description;
  info->GetDescription(&description);
  EXPECT_NE(std::u16string::npos, ToText(description).find(u"failed on purpose"));
}

TEST_F(DispatchImplTest, TypeInformation)
{
  CComPtr<ITypeInfo> info;
  ASSERT_EQ(S_OK, m_disp->GetTypeInfo(0, 0, &info));
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
  EXPECT_TRUE(attr->guid == IID_ICalculator);
  EXPECT_EQ(TKIND_DISPATCH, attr->typekind);
  // The TYPEATTR belongs to the type info that gave it out and must go back to that same object,
  // as the second one does to sourceInfo below.
  info->ReleaseTypeAttr(attr);
  CComBSTR name, doc;
  ASSERT_EQ(S_OK, info->GetDocumentation(1, &name, &doc, nullptr, nullptr));
  EXPECT_EQ(u"Add", ToText(name));
  EXPECT_EQ(u"Adds two numbers", ToText(doc));

  // The class names its default source interface both ways callers ask for it.
  CComQIPtr<IProvideClassInfo2> provide(m_calc);
  ASSERT_TRUE(provide);
  GUID source{};
  ASSERT_EQ(S_OK, provide->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source));
  EXPECT_TRUE(source == DIID__ICalculatorEvents);
  CComPtr<ITypeInfo> classInfo;
  ASSERT_EQ(S_OK, provide->GetClassInfo(&classInfo));
  INT flags = 0;
  // The index counts the interfaces the class lists, from 0. Number 1 is the event source, and
  // number 2 is already past the end, as the last check shows.
  ASSERT_EQ(S_OK, classInfo->GetImplTypeFlags(1, &flags));
  EXPECT_EQ(IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE, flags);
  HREFTYPE ref = 0;
  // Getting from the class to its source interface takes two steps: the index gives a reference
  // handle, and the handle gives the type info.
  ASSERT_EQ(S_OK, classInfo->GetRefTypeOfImplType(1, &ref));
  CComPtr<ITypeInfo> sourceInfo;
  ASSERT_EQ(S_OK, classInfo->GetRefTypeInfo(ref, &sourceInfo));
  ASSERT_EQ(S_OK, sourceInfo->GetTypeAttr(&attr));
  EXPECT_TRUE(attr->guid == DIID__ICalculatorEvents);
  sourceInfo->ReleaseTypeAttr(attr);
  EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, classInfo->GetImplTypeFlags(2, &flags));
}

}  // namespace
