/*
 * Keeps a description and two dates under the object's lock and turns them into XML and back.
 * Strings are copied before the lock is taken, and _Initialize and ParseXML store their values in
 * one locked step, so a reader of the fields sees no half-made change. GenerateXML writes child
 * elements that ParseXML looks up again by the same names.
 */
#include "Holiday.h"

#include "BoundObject.h"
#include "TimeBlock.h"

CHoliday::~CHoliday()
{
  m_bstrDescription.Empty();
}

HRESULT CHoliday::get_Reader(IProximityReader** ppintfReader)
{
  return GetBoundReader(*this, ppintfReader);
}

HRESULT CHoliday::_Initialize(BSTR Description, DATE StartDate, DATE EndDate)
{
  CComBSTR description(Description);
  // A null input is a valid empty description; a null copy of a non-null input means that the
  // allocation failed, and the fields then keep their old values.
  if (Description && !description)
    return E_OUTOFMEMORY;
  ObjectLock lock(this);
  m_bstrDescription.Attach(description.Detach());
  m_dateStart = StartDate;
  m_dateEnd = EndDate;
  return S_OK;
}

HRESULT CHoliday::get_Description(BSTR* pbstrDescription)
{
  if (!pbstrDescription)
    return E_POINTER;
  ObjectLock lock(this);
  return m_bstrDescription.CopyTo(pbstrDescription);
}

HRESULT CHoliday::put_Description(BSTR bstrDescription)
{
  CComBSTR description(bstrDescription);
  if (bstrDescription && !description)
    return E_OUTOFMEMORY;
  ObjectLock lock(this);
  m_bstrDescription.Attach(description.Detach());
  return S_OK;
}

HRESULT CHoliday::put_StartDate(DATE StartDate)
{
  ObjectLock lock(this);
  m_dateStart = StartDate;
  return S_OK;
}

HRESULT CHoliday::get_StartDate(DATE* pStartDate)
{
  if (!pStartDate)
    return E_POINTER;
  ObjectLock lock(this);
  *pStartDate = m_dateStart;
  return S_OK;
}

HRESULT CHoliday::put_EndDate(DATE EndDate)
{
  ObjectLock lock(this);
  m_dateEnd = EndDate;
  return S_OK;
}

HRESULT CHoliday::get_EndDate(DATE* pEndDate)
{
  if (!pEndDate)
    return E_POINTER;
  ObjectLock lock(this);
  *pEndDate = m_dateEnd;
  return S_OK;
}

HRESULT CHoliday::GenerateXML(bool /*fSimpleFormat*/)
{
  CComBSTR description;
  CComVariant start, end;
  {
    // Take one consistent snapshot under the lock, then build the XML with the lock released.
    ObjectLock lock(this);
    description = m_bstrDescription;
    start = m_dateStart;  // VT_R8: the dates go out as plain numbers
    end = m_dateEnd;
  }
  HRESULT hr = AddElementString(u"Description", description.m_str ? description.m_str : u"");
  if (SUCCEEDED(hr))
    hr = AddElementVariant(u"StartDate", start);
  if (SUCCEEDED(hr))
    hr = AddElementVariant(u"EndDate", end);
  return hr;
}

HRESULT CHoliday::ParseXML()
{
  CComPtr<IXMLDOMNode> element = FindObjectElement(CurrentElement(), u"Holiday");
  if (!element)
    return E_UNEXPECTED;
  CComBSTR description;
  const bool hasDescription = GetElementText(u"Description", &description, element) == S_OK;
  // A date that is missing, or whose text is no date, reads as 0.0.
  auto readDate = [&](const char16_t* name) {
    CComVariant value;
    if (GetElementVariant(name, &value, element) != S_OK)
      return 0.0;
    CComVariant date;
    // The invariant locale makes date text read the same whatever the user's regional settings
    // are.
    if (FAILED(VariantChangeTypeEx(&date, &value, LOCALE_INVARIANT, 0, VT_DATE)))
      return 0.0;
    return date.date;
  };
  const DATE start = readDate(u"StartDate");
  const DATE end = readDate(u"EndDate");
  ObjectLock lock(this);
  // A missing description keeps the present one, unlike a missing date, which sets its field to
  // 0.0.
  if (hasDescription)
    m_bstrDescription.Attach(description.Detach());
  m_dateStart = start;
  m_dateEnd = end;
  return S_OK;
}
