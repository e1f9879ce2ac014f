// The module object: each module (the API library, a test module, a program) defines one
// `CComModule _Module;` (or another CAtlModule). It counts the module's live objects and
// its locks (LockServer, objects lock it while they live) and serves the module's classes
// to DllGetClassObject from the object map (OBJECT_ENTRY_AUTO).
//
// The module pointer is private to each shared object (hidden visibility), so the counts of
// a loaded module are its own even when it links this library too.
#pragma once

#include "Interfaces.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

// Marks what belongs to each shared object on its own (never shared with the program).
#define QUARN_COM_MODULE_LOCAL __attribute__((visibility("hidden")))

namespace quarn::com {

// One class of a module.
struct ObjectMapEntry {
  const CLSID* clsid;
  // Applies (TRUE) or removes (FALSE) the class's registrar script; may be null.
  HRESULT (*updateRegistry)(BOOL doRegister);
  // Creates the class object for the creator function passed in.
  HRESULT (*getClassObject)(void* createInstance, REFIID riid, void** ppv);
  // Creates an instance (outer unknown for aggregation, may be null).
  HRESULT (*createInstance)(void* outer, REFIID riid, void** ppv);
  IUnknown* classObject;  // cached class object, created on first request
  ObjectMapEntry* next;
};

// Adds an entry to the object map of the module the calling code is linked into.
QUARN_COM_MODULE_LOCAL void AddObjectMapEntry(ObjectMapEntry* entry);
QUARN_COM_MODULE_LOCAL ObjectMapEntry* FirstObjectMapEntry();

}  // namespace quarn::com

class QUARN_COM_MODULE_LOCAL CAtlModule {
public:
  CAtlModule();
  virtual ~CAtlModule();
  CAtlModule(const CAtlModule&) = delete;
  CAtlModule& operator=(const CAtlModule&) = delete;

  // Lock count: server locks plus live objects.
  LONG Lock();
  LONG Unlock();
  LONG GetLockCount() const;
  // Live objects only (objects created through CComObject & co.).
  LONG GetObjectCount() const;
  void ObjectCreated();
  void ObjectDestroyed();

  // The module's exported entry points delegate here.
  HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
  HRESULT DllCanUnloadNow();
  HRESULT DllRegisterServer();
  HRESULT DllUnregisterServer();
  // Releases the cached class objects (at unload).
  void Term();

  // A replacement every registrar script of the module gets (e.g. APPID).
  void AddReplacement(std::u16string_view name, std::u16string_view value);
  // Applies or removes a registrar script with this module's replacements (%MODULE% = the
  // module's absolute path, those added above) and the given extra ones.
  HRESULT UpdateRegistryFromScript(std::u16string_view script, BOOL doRegister,
                                   const std::map<std::u16string, std::u16string>& extra = {});
  // Absolute path of the shared object (or program) this module lives in.
  std::u16string ModulePath() const;

private:
  std::atomic<LONG> m_lockCount{0};
  std::atomic<LONG> m_objectCount{0};
  std::mutex m_classObjectMutex;
  std::map<std::u16string, std::u16string> m_replacements;
};
using CComModule = CAtlModule;

// The module of the calling code's shared object (null when it has none).
extern QUARN_COM_MODULE_LOCAL CAtlModule* _pAtlModule;

// Registers class `Class` (a CComCoClass) in the module's object map.
#define OBJECT_ENTRY_AUTO(clsidValue, Class)                                              \
  namespace {                                                                             \
  struct _ObjectEntry_##Class {                                                           \
    ::quarn::com::ObjectMapEntry entry{&(clsidValue),                                     \
                                       &Class::UpdateRegistry,                            \
                                       &Class::_ClassFactoryCreatorClass::CreateInstance, \
                                       &Class::_CreatorClass::CreateInstance,             \
                                       nullptr,                                           \
                                       nullptr};                                          \
    _ObjectEntry_##Class() { ::quarn::com::AddObjectMapEntry(&entry); }                   \
  } _objectEntryInstance_##Class;                                                         \
  }
