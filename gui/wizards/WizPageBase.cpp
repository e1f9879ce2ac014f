/*
 * Gives wizard pages typed access to a shared value store, with defaults when there is none, and
 * runs a page's job while the sheet is locked. PostStartWork queues StartWork, which locks the
 * sheet and calls the page's DoWork; the page must later call EndWork or EndWorkHere, or the sheet
 * stays locked.
 */
#include "WizPageBase.h"

#include "PropertySheetEx.h"

#include "gui/shell/base/BstrText.h"

#include <QMetaObject>

namespace {

CComVariant Converted(const CComVariant& value, VARTYPE type)
{
  CComVariant result;
  // VT_EMPTY is tested first because VariantChangeType would turn it into a valid 0 or false.
  // Callers check the type of the result to tell a failure.
  if (value.vt == VT_EMPTY || FAILED(VariantChangeType(&result, &value, 0, type)))
    return {};
  return result;
}

}  // namespace

CWizPageBase::CWizPageBase(int dialogId, CWizardValueStore* store, QWidget* parent)
  : QWidget(parent), m_dialogId(dialogId), m_store(store)
{
}

CWizPageBase::~CWizPageBase() = default;

void CWizPageBase::SetHeaderTitle(const QString& text)
{
  m_headerTitle = text;
  if (m_sheet)
    m_sheet->UpdateHeader();
}

void CWizPageBase::SetHeaderSubTitle(const QString& text)
{
  m_headerSubTitle = text;
  if (m_sheet)
    m_sheet->UpdateHeader();
}

bool CWizPageBase::HasValue(std::u16string_view name, const char16_t* key) const
{
  return m_store && m_store->HasValue(name, key);
}

CComVariant CWizPageBase::GetValue(std::u16string_view name, const char16_t* key) const
{
  return m_store ? m_store->GetValue(name, key) : CComVariant();
}

bool CWizPageBase::GetBool(std::u16string_view name, const char16_t* key) const
{
  CComVariant value = Converted(GetValue(name, key), VT_BOOL);
  return value.vt == VT_BOOL && value.boolVal == VARIANT_TRUE;
}

int CWizPageBase::GetInt(std::u16string_view name, const char16_t* key) const
{
  CComVariant value = Converted(GetValue(name, key), VT_I4);
  return value.vt == VT_I4 ? value.lVal : 0;
}

QString CWizPageBase::GetString(std::u16string_view name, const char16_t* key) const
{
  CComVariant value = Converted(GetValue(name, key), VT_BSTR);
  if (value.vt != VT_BSTR || !value.bstrVal)
    return {};
  return quarn::shell::FromBstr(value.bstrVal);
}

void CWizPageBase::SetValue(std::u16string_view name, const VARIANT& value, const char16_t* key)
{
  if (m_store)
    m_store->SetValue(name, value, key);
}

void CWizPageBase::SetBool(std::u16string_view name, bool value, const char16_t* key)
{
  SetValue(name, CComVariant(value), key);
}

void CWizPageBase::SetString(std::u16string_view name, const QString& text, const char16_t* key)
{
  SetValue(name, CComVariant(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size())), key);
}

void CWizPageBase::StoreInt(std::u16string_view name, int number, const char16_t* key)
{
  SetValue(name, CComVariant(number), key);
}

bool CWizPageBase::SetInt(std::u16string_view name, int number, bool keep)
{
  if (!m_store)
    return false;
  // A reader list under the same name also counts as a value to keep. A stored 0 does not, so it
  // is overwritten.
  if (keep && (GetStoredInt(name) != 0 || m_store->GetReaderList(name)))
    return false;
  m_store->SetValue(name, CComVariant(number));
  return true;
}

CWizardValueStore::ReaderList CWizPageBase::GetReaderList(std::u16string_view name) const
{
  return m_store ? m_store->GetReaderList(name) : nullptr;
}

bool CWizPageBase::SetReaderList(std::u16string_view name, CWizardValueStore::ReaderList list, bool keep)
{
  return m_store && m_store->SetReaderList(name, std::move(list), keep);
}

void CWizPageBase::PostWizardButtons(int flags)
{
  if (m_sheet)
    m_sheet->PostWizardButtons(flags);
}

void CWizPageBase::PostStartWork()
{
  // Queued, so the caller, such as a page being activated, finishes before the sheet is locked.
  QMetaObject::invokeMethod(this, &CWizPageBase::StartWork, Qt::QueuedConnection);
}

void CWizPageBase::StartWork()
{
  // A second start posted while the job runs is dropped.
  if (m_running)
    return;
  PostWizardButtons(0);
  if (m_sheet)
    m_sheet->EnableClose(false);
  // Set before DoWork, which may finish within the call: setting it afterwards would undo the
  // reset made by EndWork and block later starts.
  m_running = true;
  DoWork();
}

void CWizPageBase::EndWork(int dialogId)
{
  // The lock goes before the page changes, so a job started by the next page keeps its own lock.
  EndWorkHere();
  if (m_sheet)
    m_sheet->SetCurSelId(dialogId);
}

void CWizPageBase::EndWorkHere()
{
  m_running = false;
  if (m_sheet)
    m_sheet->EnableClose(true);
}

void CWizPageBase::Create()
{
  if (m_created)
    return;
  // Set before OnInitPage, so a nested call returns at once instead of building the page twice.
  m_created = true;
  OnInitPage();
}
