// CComBSTR: owns one BSTR.
#pragma once

#include "OleAuto.h"

#include <string>
#include <string_view>
#include <memory>
#include <utility>

// A null m_str is a valid state that reads as an empty string; a non-null one is owned here and
// freed by the destructor.
class CComBSTR {
public:
  BSTR m_str = nullptr;

  CComBSTR() noexcept = default;
  CComBSTR(std::nullptr_t) noexcept {}
  // Allocates length zero characters for the caller to fill in.
  explicit CComBSTR(int length) : m_str(SysAllocStringLen(nullptr, static_cast<UINT>(length))) {}
  CComBSTR(int length, LPCOLESTR text) : m_str(SysAllocStringLen(text, static_cast<UINT>(length))) {}
  CComBSTR(LPCOLESTR text) : m_str(SysAllocString(text)) {}
  CComBSTR(std::u16string_view text)
    : m_str(SysAllocStringLen(text.data() ? text.data() : u"", static_cast<UINT>(text.size())))
  {
  }
  CComBSTR(const std::u16string& text) : CComBSTR(std::u16string_view(text)) {}
  // A null source gives a null copy; a failed allocation also leaves m_str null.
  CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
  CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
  ~CComBSTR() { SysFreeString(m_str); }

  CComBSTR& operator=(const CComBSTR& other)
  {
    if (this != std::addressof(other))
      Attach(other.Copy());
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& other) noexcept
  {
    if (this != std::addressof(other))
      Attach(std::exchange(other.m_str, nullptr));
    return *this;
  }
  CComBSTR& operator=(LPCOLESTR text)
  {
    // Assigning the string's own pointer changes nothing; a copy through SysAllocString would end
    // at the first embedded zero.
    if (text != m_str)
      Attach(SysAllocString(text));
    return *this;
  }
  CComBSTR& operator=(std::u16string_view text)
  {
    // The new string exists before Attach frees the old one, so text may be a view into this
    // string.
    Attach(SysAllocStringLen(text.data() ? text.data() : u"", static_cast<UINT>(text.size())));
    return *this;
  }

  // Lends the pointer: the caller must not free it, and it goes stale when this string changes.
  operator BSTR() const noexcept { return m_str; }
  // Address for an out parameter; the string must be empty.
  BSTR* operator&() noexcept { return &m_str; }
  // True only for a null pointer; an allocated string of length 0 gives false.
  bool operator!() const noexcept { return m_str == nullptr; }

  UINT Length() const noexcept { return SysStringLen(m_str); }
  UINT ByteLength() const noexcept { return SysStringByteLen(m_str); }
  // Built from the stored length, so embedded zeros are kept. The view is valid only until the
  // string is changed or destroyed.
  std::u16string_view view() const noexcept { return {m_str ? m_str : u"", Length()}; }
  std::u16string str() const { return std::u16string(view()); }

  BSTR Copy() const { return m_str ? SysAllocStringLen(m_str, Length()) : nullptr; }
  HRESULT CopyTo(BSTR* out) const
  {
    if (!out)
      return E_POINTER;
    *out = Copy();
    // A null source is copied as null with S_OK; a null result counts as out of memory only when
    // there was a string to copy.
    return (m_str && !*out) ? E_OUTOFMEMORY : S_OK;
  }
  void Attach(BSTR s) noexcept
  {
    // Attaching the pointer already held must not free it, or m_str would dangle.
    if (s != m_str) {
      SysFreeString(m_str);
      m_str = s;
    }
  }
  // The caller takes ownership and has to call SysFreeString.
  BSTR Detach() noexcept { return std::exchange(m_str, nullptr); }
  void Empty() noexcept { Attach(nullptr); }

  HRESULT Append(std::u16string_view text)
  {
    // A null string goes on even with empty text, and so becomes an allocated string of length 0.
    if (text.empty() && m_str)
      return S_OK;
    // Joined in a separate buffer, so text may view this string, as when it is appended to itself.
    std::u16string joined(view());
    joined.append(text);
    BSTR s = SysAllocStringLen(joined.data(), static_cast<UINT>(joined.size()));
    if (!s)
      return E_OUTOFMEMORY;
    Attach(s);
    return S_OK;
  }
  HRESULT Append(LPCOLESTR text) { return Append(std::u16string_view(text ? text : u"")); }
  HRESULT Append(const CComBSTR& other) { return Append(other.view()); }
  HRESULT Append(OLECHAR ch) { return Append(std::u16string_view(&ch, 1)); }
  CComBSTR& operator+=(std::u16string_view text)
  {
    Append(text);
    return *this;
  }
  CComBSTR& operator+=(LPCOLESTR text)
  {
    Append(text);
    return *this;
  }
  CComBSTR& operator+=(const CComBSTR& other)
  {
    Append(other.view());
    return *this;
  }

  // A null string equals an empty one.
  bool operator==(const CComBSTR& other) const noexcept { return view() == other.view(); }
  // The whole stored length is compared with text up to its terminator, so a string holding a,
  // zero, b differs from u"a".
  bool operator==(LPCOLESTR text) const noexcept { return view() == std::u16string_view(text ? text : u""); }
  // Stricter than comparing with u"": an allocated empty string equals u"" but not nullptr.
  bool operator==(std::nullptr_t) const noexcept { return m_str == nullptr; }
};
