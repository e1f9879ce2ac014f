// CUserDatabase: the XML exchange of its users, and the steps that every import of users
// shares (the CSV import too).
#include "UserDatabase.h"

#include "NetworkPtr.h"
#include "User.h"
#include "UserImport.h"
#include "XMLBase.h"

#include <cstddef>
#include <utility>
#include <vector>

// ---- XML -----------------------------------------------------------------------------------------------

HRESULT CUserDatabase::GenerateXML(bool fSimpleFormat)
{
  bool collected;
  CComPtr<ICollection> users;
  {
    ObjectLock lock(this);
    collected = m_fUsersCollected;
    users = m_pUsers;
  }
  if (!users)
    return E_FAIL;
  // Users are read from the reader only if that was not done before. Only a failure stops the
  // export; S_FALSE goes on with what the collection holds.
  if (!collected) {
    const HRESULT hr = CollectUsers(VARIANT_FALSE, ulNormalUser, ulUserProgrammer, VARIANT_TRUE, nullptr);
    if (FAILED(hr))
      return hr;
  }
  // A snapshot, so that no lock is held while each user builds its element.
  std::vector<CComPtr<IDispatch>> items;
  {
    ObjectLock lock(this);
    items = quarn::api::CollectionItems(users);
  }
  return AppendItemElements(items, fSimpleFormat);
}

HRESULT CUserDatabase::ParseXML()
{
  // Taken before anything can fail. The mark is used up even by an import that stops early, so it
  // cannot make a later import clear the database.
  const bool clearFirst = TakeClearBeforeImport();
  CComPtr<IXMLDOMElement> current = CurrentElement();
  if (!current)
    return E_UNEXPECTED;
  // The database's own element, or the document's main element holding it.
  const std::vector<CComPtr<IXMLDOMNode>> nodes = quarn::api::ImportedUserElements(current);
  const LONG total = static_cast<LONG>(nodes.size());
  CComPtr<_INotifyParent> parent = ReaderNotify();
  Fire_OnProcessStarted(ptSettingUsers, parent);
  // Every return after the start event goes through here, which keeps the two events paired.
  auto finish = [&](HRESULT hr) {
    Fire_OnProcessFinished(ptSettingUsers, hr, parent);
    return hr;
  };
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader)
    return finish(E_FAIL);

  // Every user of the document is read before the first one reaches the reader.
  std::vector<CComPtr<IUser>> users(nodes.size());
  // Both lists run parallel to nodes. These plain pointers own nothing; the entries of users keep
  // the objects alive, so users must last as long as objects is used.
  std::vector<CUser*> objects(nodes.size(), nullptr);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    CComPtr<IUser> user;
    CUser* object = nullptr;
    HRESULT hr = NewUser(user, &object);
    if (FAILED(hr))
      return finish(Report(hr, u"Error, failed to create a user object!"));
    CComPtr<IDispatch> nodeDispatch;
    if (nodes[i])
      nodes[i]->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&nodeDispatch));
    // An element that cannot be read leaves null in both lists. With clearing asked for,
    // PrepareImport then refuses the whole file; otherwise the user counts as failed and the
    // others are still stored.
    if (SUCCEEDED(user->put_XMLDomElement(nodeDispatch))) {
      users[i] = user;
      objects[i] = object;
    }
  }
  // S_FALSE stops here as well: it is the answer for a file without users, after which nothing may
  // be written.
  HRESULT hr = PrepareImport(objects, clearFirst);
  if (hr != S_OK)
    return finish(hr);

  reader->put_EnableRFID(VARIANT_FALSE);
  bool allOk = true;
  LONG stored = 0;
  for (LONG i = 0; i < total; ++i) {
    // Progress is told before each user is stored, so three users give 0, 1 and 2 of 3.
    FireProgressInfo(ptSettingUsers, i, total, parent);
    hr = users[static_cast<std::size_t>(i)] ? StoreImported(users[static_cast<std::size_t>(i)], clearFirst) : E_FAIL;
    if (hr == S_OK)
      ++stored;
    else
      allOk = false;
    // The users stored so far stay, and the import finishes with S_FALSE because allOk is already
    // false.
    if (hr == E_GENERALERROR)
      break;  // the database is full
    // Without a link the remaining users would fail too, so the import ends with the error and the
    // number already stored.
    if (IsLinkLost(hr)) {
      reader->put_EnableRFID(VARIANT_TRUE);
      return finish(ReportImportStopped(hr, stored));
    }
  }
  reader->put_EnableRFID(VARIANT_TRUE);
  return finish(allOk ? S_OK : S_FALSE);
}

void CUserDatabase::ClearBeforeImport(bool clear)
{
  ObjectLock lock(this);
  m_fClearBeforeImport = clear;
}

bool CUserDatabase::TakeClearBeforeImport()
{
  ObjectLock lock(this);
  // Reading and resetting in one step under the lock lets only one import get the mark.
  return std::exchange(m_fClearBeforeImport, false);
}

HRESULT CUserDatabase::PrepareImport(const std::vector<CUser*>& users, bool clearFirst)
{
  if (!clearFirst)
    return S_OK;
  EUserConfiguration configuration{};
  HRESULT hr = get_Configuration(&configuration);
  if (FAILED(hr))
    return hr;
  // All records are checked before Clear is called, so a single unusable user leaves the database
  // untouched. A null entry, an element that was not read, counts as unusable.
  for (CUser* user : users) {
    hr = user ? user->CheckRecord(static_cast<DWORD>(configuration)) : E_INVALIDARG;
    if (FAILED(hr))
      return Report(hr, u"Error, a user of the file cannot be stored: the user database was not cleared.");
  }
  if (users.empty()) {
    // A file without users (another kind of export) clears nothing.
    Report(E_INVALIDARG, u"Error, the file holds no user: the user database was not cleared.");
    return S_FALSE;
  }
  hr = Clear(VARIANT_FALSE, VARIANT_TRUE);
  // Other success codes of Clear become S_OK, because ParseXML takes anything else as a reason to
  // stop.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CUserDatabase::StoreImported(IUser* user, bool erased)
{
  LONG pin = -1;
  user->get__PinCode(&pin);
  EUserConfiguration configuration{};
  // A PIN code of -1 means that the file gave none. If the database keeps PIN codes and was not
  // just erased, the code held for the same card is copied into the user, so that saving does not
  // lose it.
  if (!erased && pin == -1 && SUCCEEDED(get_Configuration(&configuration)) && (configuration & ucPincode)) {
    CComBSTR number, facility;
    ECardType type = ctUnknown;
    user->get_CardType(&type);
    user->get_CardNumber(&number);
    user->get_FacilityCode(&facility);
    CComPtr<IUser> existing;
    LONG held = -1;
    // If the card is not found or has no PIN code itself, the user is saved without one.
    if (number && FindUser(type, number, facility ? facility : CComBSTR(u""), &existing) == S_OK && existing &&
        SUCCEEDED(existing->get__PinCode(&held)) && held != -1) {
      VARIANT_BOOL set = VARIANT_FALSE;
      user->SetPinCode(-1, held, &set);
    }
    SetErrorInfo(0, nullptr);  // a card that is not on the reader yet is no failure
  }
  return user->Save(VARIANT_FALSE, nullptr);
}

// Only users whose save returned S_OK are in the number, so the client can tell how far the import
// came.
HRESULT CUserDatabase::ReportImportStopped(HRESULT hr, LONG stored)
{
  return Report(hr, u"Error, the import stopped because the reader does not answer; %ld users were stored.", stored);
}
