/*
 * Asks the reader for the database's configuration, capacity and count, and serves them to clients
 * from fields of the object. RefreshInfo does the exchange: get_Count calls it each time and
 * accepts numbers within the cache time, while get_Size and get_Configuration call it only while
 * their field still holds its unknown value. OnInitialize creates the collections for users and
 * groups, so it has to run before they are used. The lock is taken in short scopes around the
 * fields and released before each request.
 */
#include "UserDatabase.h"
#include "UserDatabaseImpl.h"

#include "ApiTiming.h"
#include "BoundObject.h"
#include "CheckUserGroupSupport.h"
#include "Collection.h"
#include "QR9Message.h"
#include "QR9Reply.h"
#include "User.h"

#include "platform/base/Time.h"

#include <cstddef>

namespace {

using quarn::api::kNeverRefreshed;
using quarn::api::kNoConfigurationText;

constexpr DWORD kInfoCacheMs = 10000;

}  // namespace

CUserDatabase::~CUserDatabase() = default;

// ---- helpers --------------------------------------------------------------------------------------

HRESULT CUserDatabase::Transact(BYTE* reply, CQR9Message& message, BOOL noReply, WORD timeoutIndex, LONG* length)
{
  return GetNetworkPtr()->Transact(reply, message, noReply, -1, timeoutIndex, length);
}

HRESULT CUserDatabase::NewUser(CComPtr<IUser>& user, CUser** created)
{
  CUser* object = nullptr;
  const HRESULT hr = CreateBoundObject(GetNetworkLink(), GetReaderLink(), user, &object);
  if (FAILED(hr))
    return hr;
  // The user gets its database only once it is bound. When the binding fails, created is left
  // untouched.
  object->SetUserDatabase(this);
  if (created)
    *created = object;
  return S_OK;
}

CComPtr<_INotifyParent> CUserDatabase::ReaderNotify()
{
  // Stays null when there is no reader or it does not offer the interface, so callers get no relay
  // rather than an error.
  CComPtr<_INotifyParent> parent;
  if (CComPtr<IProximityReader> reader = GetReaderLink())
    reader->QueryInterface(IID__INotifyParent, reinterpret_cast<void**>(&parent));
  return parent;
}

HRESULT CUserDatabase::CheckGroups()
{
  return CheckUserGroupSupport(GetReaderLink(), IID_IUserDatabase, CLSID_UserDatabase);
}

// ---- binding and the database information ------------------------------------------------------

HRESULT CUserDatabase::OnInitialize(LONG)
{
  // The result is dropped on purpose: a reader that does not answer must not stop the binding. The
  // capacity then stays -1 and the configuration 0, which makes their getters ask again.
  RefreshInfo();
  CComPtr<ICollection> users, groups;
  NewCollection(groups);
  const HRESULT hr = NewCollection(users);
  ObjectLock lock(this);
  m_pUserGroups = groups;
  m_pUsers = users;
  return hr;
}

HRESULT CUserDatabase::RefreshInfo()
{
  {
    ObjectLock lock(this);
    const DWORD now = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: a last refresh at 0xFFFFFFF0
    // and a now of 0x10 give 0x20, so 32 ms.
    if (m_dwLastRefresh != kNeverRefreshed && now - m_dwLastRefresh < kInfoCacheMs)
      return FAILED(m_hrLastRefresh) ? m_hrLastRefresh : S_OK;
    // Stamped before the exchange and under the same lock as the check, so a second thread that
    // arrives meanwhile does not send the same request. It gets the previous result.
    m_dwLastRefresh = now;
  }
  CQR9MessageGetDatabaseInfo message;
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  LONG length = 0;
  HRESULT hr = Transact(reply, message, FALSE, atTimeoutNormal, &length);
  CQR9Reply answer;
  BYTE configuration = 0;
  WORD capacity = 0, count = 0;
  // Only S_OK brings data to read. The first data byte is skipped, then come one byte of
  // configuration and two little-endian words: F4 01 as capacity reads as 500.
  if (hr == S_OK &&
      (FAILED(answer.Assign(reply, static_cast<std::size_t>(length))) ||
       !answer.GetByte(CQR9Reply::kDataIndex + 1, &configuration) ||
       !answer.GetU16LE(CQR9Reply::kDataIndex + 2, &capacity) || !answer.GetU16LE(CQR9Reply::kDataIndex + 4, &count)))
    hr = E_FAIL;  // an answer without the database information
  {
    ObjectLock lock(this);
    m_hrLastRefresh = hr;
  }
  if (FAILED(hr))
    return Report(hr, kNoConfigurationText);
  // Another success code brought no numbers, so the fields keep their last values.
  if (hr != S_OK)
    return hr;
  ObjectLock lock(this);
  m_lConfiguration = configuration;
  m_lSize = capacity;
  m_lCount = count;
  return S_OK;
}

HRESULT CUserDatabase::get_Reader(IProximityReader** ppintfReader)
{
  if (!ppintfReader)
    return E_POINTER;
  *ppintfReader = nullptr;
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader)
    return Report(E_FAIL, u"Error, this user database is not attached to a reader.");
  *ppintfReader = reader.Detach();
  return S_OK;
}

HRESULT CUserDatabase::get_Count(LONG* plCount)
{
  if (!plCount)
    return E_POINTER;
  *plCount = 0;
  const HRESULT hr = RefreshInfo();
  if (FAILED(hr))
    return hr;
  ObjectLock lock(this);
  *plCount = m_lCount;
  return S_OK;
}

HRESULT CUserDatabase::get_Size(LONG* plSize)
{
  if (!plSize)
    return E_POINTER;
  *plSize = 0;
  bool unknown;
  {
    ObjectLock lock(this);
    unknown = m_lSize == -1;
  }
  // A capacity once told is served without asking again, until _InternalReset puts back -1.
  if (unknown) {
    // Asks the reader even within the cache time: the last request did not tell.
    {
      ObjectLock lock(this);
      m_dwLastRefresh = kNeverRefreshed;
    }
    const HRESULT hr = RefreshInfo();
    if (FAILED(hr))
      return hr;
  }
  ObjectLock lock(this);
  *plSize = m_lSize;
  return S_OK;
}

HRESULT CUserDatabase::get_IsEmpty(VARIANT_BOOL* pfEmpty)
{
  if (!pfEmpty)
    return E_POINTER;
  *pfEmpty = VARIANT_FALSE;
  LONG count = 0;
  // Goes through the cache of get_Count, so the answer can be as old as the cache time. On failure
  // the caller's value stays VARIANT_FALSE.
  const HRESULT hr = get_Count(&count);
  if (FAILED(hr))
    return hr;
  *pfEmpty = count == 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CUserDatabase::get_Configuration(EUserConfiguration* peConfiguration)
{
  if (!peConfiguration)
    return E_POINTER;
  *peConfiguration = static_cast<EUserConfiguration>(0);
  bool unknown;
  {
    ObjectLock lock(this);
    // A configuration of 0 stands for not yet told, as -1 does for the capacity.
    unknown = m_lConfiguration == 0;
    if (unknown)
      m_dwLastRefresh = kNeverRefreshed;  // as get_Size: the configuration was never told
  }
  if (unknown) {
    const HRESULT hr = RefreshInfo();
    if (FAILED(hr))
      return hr;
  }
  ObjectLock lock(this);
  *peConfiguration = static_cast<EUserConfiguration>(m_lConfiguration);
  return S_OK;
}
