// IXMLBaseImpl<T, &CLSID_T, I, &IID_I>: the XML exchange of an API object (IXMLBase).
//
// The object's element is named after its registered ProgID ("QuarnAPI.User.1" gives
// "User"). A class provides GenerateXML, which writes its values into the element being
// built with AddElementLong/String/Variant (and appends contained objects' elements with
// AppendChildElement), and may override ParseXML, which reads them back with GetElement*
// while put_XMLDomElement runs, ImportFile (the CSV import) and OnUploadFailed.
//
// One build or parse of an object runs at a time (others wait), so concurrent exports of
// one object never share a document; the element helpers and readers work only on the
// thread that runs the build or parse. An upload checks the whole document before it
// clears or changes anything.
#pragma once

#include "AsyncMethodHelper.h"
#include "ErrorReport.h"
#include "EventBaseImpl.h"
#include "LanguageLibrary.h"
#include "ReportError.h"
#include "XMLBase.h"

#include "platform/base/Text.h"

#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <typeinfo>

// Internal to the objects of this library: builds an object's element in a given document
// (the one its container is building), so that a contained object's element needs no
// document of its own and no move between documents.
class _IXMLElementBuilder {
public:
  virtual HRESULT BuildElementIn(IXMLDOMDocument* doc, VARIANT_BOOL fTypeInfo, VARIANT_BOOL fSimpleFormat,
                                 IDispatch** ppintfXMLElement) = 0;
  // The same, with the element made as the last child of parent (an element of doc); a build
  // that fails takes its element out again.
  virtual HRESULT BuildElementUnder(IXMLDOMDocument* doc, IXMLDOMElement* parent, VARIANT_BOOL fTypeInfo,
                                    VARIANT_BOOL fSimpleFormat) = 0;

protected:
  ~_IXMLElementBuilder() = default;
};

// Finds the element builder of an object (one of this library's), or null for any other
// object. The cross cast is worked out once for a row of objects of one class, as the items
// of a collection mostly are: within a whole object of a given class the builder is always
// at the same offset. The objects met must stay alive while the finder is used.
class ElementBuilderFinder {
public:
  _IXMLElementBuilder* operator()(IDispatch* object)
  {
    if (!object)
      return nullptr;
    const std::type_info& type = typeid(*object);
    auto* whole = static_cast<char*>(dynamic_cast<void*>(object));
    if (!m_type || *m_type != type) {
      auto* builder = dynamic_cast<_IXMLElementBuilder*>(object);
      m_type = &type;
      m_builder = builder != nullptr;
      m_offset = builder ? reinterpret_cast<char*>(builder) - whole : 0;
    }
    return m_builder ? reinterpret_cast<_IXMLElementBuilder*>(whole + m_offset) : nullptr;
  }

private:
  const std::type_info* m_type = nullptr;
  std::ptrdiff_t m_offset = 0;  // of the builder within the whole object
  bool m_builder = false;
};

template <class T, const CLSID* pclsid, class I, const IID* piid, const GUID* plibid = &LIBID_QuarnAPILib>
class IXMLBaseImpl : public IEventBaseImpl<I, piid, plibid, CComMultiThreadModel>,
                     public CAsyncMethodHelper<T, pclsid>,
                     public CErrorReport<piid, pclsid>,
                     public _IXMLElementBuilder {
public:
  using _XMLEventBase = IEventBaseImpl<I, piid, plibid, CComMultiThreadModel>;
  using _XMLAsyncBase = CAsyncMethodHelper<T, pclsid>;
  using ObjectLock = typename _XMLEventBase::ObjectLock;
  // Reports the failure as the caller's, at its file and line.
  using CErrorReport<piid, pclsid>::Report;

  IXMLBaseImpl() = default;
  ~IXMLBaseImpl() override
  {
    m_pCurrentElement.Release();
    m_pDocument.Release();
  }

  BEGIN_COM_MAP(IXMLBaseImpl)
    COM_INTERFACE_ENTRY2(IXMLBase, I)
    COM_INTERFACE_ENTRY2(IDispatch, I)
    COM_INTERFACE_ENTRY_CHAIN(_XMLAsyncBase)
    COM_INTERFACE_ENTRY_CHAIN(_XMLEventBase)
  END_COM_MAP()

  // ---- class hooks ----------------------------------------------------------------------
  virtual HRESULT GenerateXML(bool fSimpleFormat) = 0;
  virtual HRESULT ParseXML() { return E_NOTIMPL; }
  virtual HRESULT ImportFile(BSTR /*bstrFilename*/, EUploadOptions /*eOptions*/) { return E_NOTIMPL; }
  virtual HRESULT OnUploadFailed(HRESULT hr) { return hr; }

  // ---- IXMLBase -------------------------------------------------------------------------
  HRESULT get_XMLDomElement(IDispatch** ppintfXMLElement) override
  {
    return static_cast<T*>(this)->GetXMLDomElement(VARIANT_FALSE, VARIANT_FALSE, ppintfXMLElement);
  }
  HRESULT get_XMLDomElementTyped(IDispatch** ppintfXMLElement) override
  {
    return static_cast<T*>(this)->GetXMLDomElement(VARIANT_TRUE, VARIANT_FALSE, ppintfXMLElement);
  }

  HRESULT GetXMLDomElement(VARIANT_BOOL fTypeInfo, VARIANT_BOOL fSimpleFormat, IDispatch** ppintfXMLElement) override
  {
    return BuildElementIn(nullptr, fTypeInfo, fSimpleFormat, ppintfXMLElement);
  }

  // GetXMLDomElement with the element made in target, or in a new document when null.
  HRESULT BuildElementIn(IXMLDOMDocument* target, VARIANT_BOOL fTypeInfo, VARIANT_BOOL fSimpleFormat,
                         IDispatch** ppintfXMLElement) override
  {
    if (!ppintfXMLElement)
      return E_POINTER;
    *ppintfXMLElement = nullptr;
    return Build(target, nullptr, fTypeInfo, fSimpleFormat, ppintfXMLElement);
  }

  HRESULT BuildElementUnder(IXMLDOMDocument* doc, IXMLDOMElement* parent, VARIANT_BOOL fTypeInfo,
                            VARIANT_BOOL fSimpleFormat) override
  {
    if (!doc || !parent)
      return E_POINTER;
    return Build(doc, parent, fTypeInfo, fSimpleFormat, nullptr);
  }

  HRESULT put_XMLDomElement(IDispatch* pintfXMLElement) override
  {
    CComPtr<IXMLDOMElement> element;
    if (!pintfXMLElement ||
        FAILED(pintfXMLElement->QueryInterface(quarn::com::iid_v<IXMLDOMElement>, reinterpret_cast<void**>(&element))))
      return Report(E_INVALIDARG, u"Error, the supplied element is empty!!");
    std::lock_guard<std::recursive_mutex> build(m_buildLock);
    ElementScope scope(this, element);
    return static_cast<T*>(this)->ParseXML();
  }

  HRESULT Download(BSTR Filename, EFileType eFileType) override
  {
    if (!Filename)
      return ReportError(quarn::com::iid_v<IDispatch>, *pclsid, E_INVALIDARG, u"Error, invalid filename argument.");
    CComPtr<IXMLDOMDocument> doc;
    HRESULT hr = quarn::api::CreateXMLDocument(*piid, *pclsid, &doc);
    if (FAILED(hr))
      return hr;
    CComPtr<IXMLDOMProcessingInstruction> pi;
    if (SUCCEEDED(doc->createProcessingInstruction(CComBSTR(u"xml"),
                                                   CComBSTR(u"version='1.0' encoding='UTF-8' standalone='yes'"), &pi)))
      doc->appendChild(pi, nullptr);
    CComPtr<IXMLDOMElement> root;
    hr = doc->createElement(CComBSTR(u"Quarn"), &root);
    if (SUCCEEDED(hr))
      hr = root->setAttribute(CComBSTR(u"FileVersion"), CComVariant(u"1.0"));
    if (SUCCEEDED(hr))
      hr = doc->appendChild(root, nullptr);
    if (FAILED(hr))
      return Report(hr, u"Error, failed to create the element!");
    // Built in the document itself: appending it then moves nothing between documents.
    CComPtr<IDispatch> object;
    hr = BuildElementIn(doc, VARIANT_FALSE, (eFileType & ftSimpleData) ? VARIANT_TRUE : VARIANT_FALSE, &object);
    if (FAILED(hr))
      return hr;
    CComPtr<IXMLDOMElement> element;
    if (!object ||
        FAILED(object->QueryInterface(quarn::com::iid_v<IXMLDOMElement>, reinterpret_cast<void**>(&element))))
      return Report(E_FAIL, u"Error, failed to get the XML of this object.");
    hr = root->appendChild(element, nullptr);
    if (FAILED(hr))
      return Report(hr, u"Error, failed to get the XML of this object.");
    return quarn::api::ExportXMLDocument(GetLanguageModule(), doc, Filename, eFileType, 0xFF);
  }

  HRESULT Upload(BSTR Filename, EFileType eFileType, EUploadOptions Options, VARIANT_BOOL UploadAsync) override
  {
    if (!Filename || !Filename[0])
      return E_INVALIDARG;
    if (UploadAsync == VARIANT_TRUE) {
      VARIANT args[4];  // in the order of the parameters
      for (VARIANT& a : args)
        VariantInit(&a);
      args[0].vt = VT_BSTR;
      args[0].bstrVal = Filename;  // copied by the start
      args[1].vt = VT_I4;
      args[1].lVal = eFileType;
      args[2].vt = VT_I4;
      args[2].lVal = Options;
      args[3].vt = VT_I2;
      args[3].iVal = 0;
      return this->StartAsyncMethod(0, u"Upload", args, 4, ptUploading, nullptr);
    }
    return UploadInternal(Filename, eFileType, Options, nullptr);
  }

  HRESULT UploadXMLDomElement(IDispatch* pintfXMLElement, EUploadOptions Options, VARIANT_BOOL UploadAsync) override
  {
    if (UploadAsync == VARIANT_TRUE) {
      VARIANT args[3];  // in the order of the parameters
      for (VARIANT& a : args)
        VariantInit(&a);
      args[0].vt = VT_DISPATCH;
      args[0].pdispVal = pintfXMLElement;  // copied (counted) by the start
      args[1].vt = VT_I4;
      args[1].lVal = Options;
      args[2].vt = VT_I2;
      args[2].iVal = 0;
      return this->StartAsyncMethod(0, u"UploadXMLDomElement", args, 3, ptNone, nullptr);
    }
    CComBSTR empty(u"");
    return UploadInternal(empty, ftXML, Options, pintfXMLElement);
  }

protected:
  // The element name of this class, found once (a failure is tried again next time).
  static const std::u16string* ElementName()
  {
    static std::atomic<const std::u16string*> known{nullptr};
    if (const std::u16string* name = known.load(std::memory_order_acquire))
      return name;
    std::u16string found;
    if (!quarn::api::GetObjectElementName(*pclsid, &found))
      return nullptr;
    // Never freed: kept for the life of the process, as the class is.
    auto* fresh = new std::u16string(std::move(found));
    const std::u16string* expected = nullptr;
    if (known.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel))
      return fresh;
    delete fresh;
    return expected;
  }

  // ---- element helpers (while GenerateXML runs) -------------------------------------------
  HRESULT AddElementLong(LPCOLESTR name, LONG value)
  {
    if (!IsTypedBuild()) {
      char digits[16];
      const auto n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
      char16_t text[16];
      for (size_t i = 0; i < n; ++i)
        text[i] = static_cast<char16_t>(digits[i]);
      return AddTextElement(name, std::u16string_view(text, n));
    }
    CComVariant v(static_cast<int>(value));
    return AddElement(name, v, u"i4");
  }
  HRESULT AddElementString(LPCOLESTR name, LPCOLESTR value)
  {
    if (!IsTypedBuild())
      return AddTextElement(name, value ? std::u16string_view(value) : std::u16string_view());
    CComVariant v(value ? value : u"");
    return AddElement(name, v, u"string");
  }
  HRESULT AddElementVariant(LPCOLESTR name, const VARIANT& value)
  {
    const char16_t* type = value.vt == VT_I4 ? u"i4" : value.vt == VT_DATE ? u"date" : nullptr;
    return AddElement(name, value, type);
  }
  // A contained object's element, built in the document being built when the object is
  // one of this library's (else by its GetXMLDomElement, in a document of its own).
  HRESULT BuildContainedElement(IDispatch* child, VARIANT_BOOL typed, VARIANT_BOOL simple, IDispatch** element)
  {
    if (!child || !element)
      return E_POINTER;
    IXMLDOMDocument* doc = BuildDocument();
    if (auto* builder = dynamic_cast<_IXMLElementBuilder*>(child); builder && doc && BuildTarget())
      return builder->BuildElementIn(doc, typed, simple, element);
    CComPtr<IXMLBase> xml;
    HRESULT hr = child->QueryInterface(quarn::com::iid_v<IXMLBase>, reinterpret_cast<void**>(&xml));
    if (FAILED(hr) || !xml)
      return FAILED(hr) ? hr : E_NOINTERFACE;
    return xml->GetXMLDomElement(typed, simple, element);
  }
  // Builds a contained object's element as the last child of the element being built: in
  // place when the object is one of this library's, else by its GetXMLDomElement and then
  // appended. S_OK when appended; *documentFailed when an element was built but the document
  // refused it (the build cannot go on), otherwise a failure is the object's own.
  // finder: the one a loop over many objects keeps, else none.
  HRESULT AppendContainedElement(IDispatch* child, VARIANT_BOOL typed, VARIANT_BOOL simple, bool* documentFailed,
                                 ElementBuilderFinder* finder = nullptr)
  {
    *documentFailed = false;
    if (!child)
      return E_POINTER;
    IXMLDOMDocument* doc = BuildDocument();
    IXMLDOMElement* current = BuildTarget();
    ElementBuilderFinder once;
    if (auto* builder = (finder ? *finder : once)(child); builder && doc && current)
      return builder->BuildElementUnder(doc, current, typed, simple);
    CComPtr<IDispatch> element;
    HRESULT hr = BuildContainedElement(child, typed, simple, &element);
    if (SUCCEEDED(hr) && !element)
      hr = E_FAIL;
    if (FAILED(hr))
      return hr;
    hr = AppendChildElement(element);
    *documentFailed = FAILED(hr) && hr != E_INVALIDARG;
    return hr;
  }
  // Appends a contained object's element (built by its own GetXMLDomElement) to the
  // element being built.
  HRESULT AppendChildElement(IDispatch* child)
  {
    CComPtr<IXMLDOMNode> node;
    if (!child || FAILED(child->QueryInterface(quarn::com::iid_v<IXMLDOMNode>, reinterpret_cast<void**>(&node))))
      return E_INVALIDARG;
    IXMLDOMElement* current = BuildTarget();
    if (!current)
      return E_UNEXPECTED;
    return current->appendChild(node, nullptr);
  }
  // The export of a collection: appends the element of each item (an object with IXMLBase)
  // to the element being built and sets its "Count" to the number appended. An item that
  // cannot build its element is left out and the export goes on; only a failure of the
  // document itself ends it. `items` is the caller's snapshot: no lock is held meanwhile.
  HRESULT AppendItemElements(const std::vector<CComPtr<IDispatch>>& items, bool fSimpleFormat)
  {
    const VARIANT_BOOL typed = IsTypedBuild() ? VARIANT_TRUE : VARIANT_FALSE;
    const VARIANT_BOOL simple = fSimpleFormat ? VARIANT_TRUE : VARIANT_FALSE;
    LONG appended = 0;
    bool skipped = false;
    ElementBuilderFinder finder;
    for (const CComPtr<IDispatch>& item : items) {
      bool documentFailed = false;
      HRESULT hr = AppendContainedElement(item, typed, simple, &documentFailed, &finder);
      if (documentFailed)
        return hr;  // the document refused the element
      if (FAILED(hr)) {
        skipped = true;
        continue;
      }
      ++appended;
    }
    if (skipped)
      SetErrorInfo(0, nullptr);  // the items left out are no failure of the export
    return SetElementAttribute(u"Count", CComVariant(static_cast<int>(appended)));
  }
  // Sets an attribute (such as "Count") on the element being built.
  HRESULT SetElementAttribute(LPCOLESTR name, const VARIANT& value)
  {
    IXMLDOMElement* current = BuildTarget();
    if (!current)
      return E_UNEXPECTED;
    return current->setAttribute(CComBSTR(name), value);
  }
  bool IsTypedBuild() const { return m_fTyped.load(std::memory_order_relaxed); }

  // ---- element readers (while ParseXML runs) -----------------------------------------------
  HRESULT GetElementVariant(LPCOLESTR name, VARIANT* value, IXMLDOMNode* context = nullptr)
  {
    if (!value)
      return E_POINTER;
    CComPtr<IXMLDOMElement> current = CurrentElement();
    if (!current)
      return E_UNEXPECTED;
    return quarn::api::ReadChildElement(context ? context : static_cast<IXMLDOMNode*>(current), name, value);
  }
  HRESULT GetElementLong(LPCOLESTR name, LONG* value = nullptr, IXMLDOMNode* context = nullptr)
  {
    CComPtr<IXMLDOMElement> current = CurrentElement();
    if (!current)
      return E_UNEXPECTED;
    LONG read = 0;
    const HRESULT hr = quarn::api::ReadChildLong(context ? context : static_cast<IXMLDOMNode*>(current), name, &read);
    if (hr == S_OK && value)
      *value = read;
    return hr;
  }
  HRESULT GetElementShort(LPCOLESTR name, SHORT* value = nullptr, IXMLDOMNode* context = nullptr)
  {
    CComVariant v;
    HRESULT hr = GetElementVariant(name, &v, context);
    if (hr != S_OK)
      return hr;
    hr = VariantChangeTypeEx(&v, &v, LOCALE_INVARIANT, 0, VT_I2);
    if (FAILED(hr))
      return hr;
    if (value)
      *value = v.iVal;
    return S_OK;
  }
  HRESULT GetElementText(LPCOLESTR name, BSTR* value = nullptr, IXMLDOMNode* context = nullptr)
  {
    CComVariant v;
    HRESULT hr = GetElementVariant(name, &v, context);
    if (hr != S_OK)
      return hr;
    hr = v.ChangeType(VT_BSTR);
    if (FAILED(hr))
      return hr;
    if (value) {
      *value = SysAllocStringLen(v.bstrVal, SysStringLen(v.bstrVal));
      if (!*value)
        return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT UploadInternal(BSTR bstrFilename, EFileType eFileType, EUploadOptions eOptions, IDispatch* pintfElement)
  {
    this->Fire_OnProcessStarted(ptUploading, nullptr, nullptr, true);
    auto fail = [&](HRESULT hr) {
      this->Fire_OnProcessFinished(ptUploading, hr, nullptr, nullptr, true);
      return static_cast<T*>(this)->OnUploadFailed(hr);
    };
    auto finish = [&](HRESULT hr) {
      this->Fire_OnProcessFinished(ptUploading, hr, nullptr, nullptr, true);
      return hr;
    };

    if (!pintfElement && eFileType == ftCSV) {
      // The class's import clears the users itself, once the whole file has passed its check.
      return finish(static_cast<T*>(this)->ImportFile(bstrFilename, eOptions));
    }

    CComPtr<IXMLDOMDocument> doc;
    HRESULT hr = quarn::api::CreateXMLDocument(*piid, *pclsid, &doc);
    if (FAILED(hr))
      return fail(hr);
    CComPtr<IXMLDOMNode> main;
    if (pintfElement) {
      CComPtr<IXMLDOMElement> element;
      if (FAILED(pintfElement->QueryInterface(quarn::com::iid_v<IXMLDOMElement>, reinterpret_cast<void**>(&element))))
        return fail(E_FAIL);
      // The caller's element is read where it is; its document is not changed.
      main = element;
    } else {
      VARIANT_BOOL loaded = VARIANT_FALSE;
      hr = doc->load(CComVariant(bstrFilename ? bstrFilename : u""), &loaded);
      if (FAILED(hr))
        return fail(Report(hr, u"Error, cannot open the specified file."));
      CComPtr<IXMLDOMElement> root;
      doc->get_documentElement(&root);
      main = root;
    }
    hr = quarn::api::CheckMainElement(*piid, *pclsid, main);
    if (FAILED(hr))
      return fail(hr);
    // The document is sound. The user database empties itself only once the users of the
    // document have passed their checks; a document without users clears nothing.
    CComPtr<_IUserImportClearing> clearing = UserImportClearing(eOptions);
    if (clearing)
      clearing->ClearBeforeImport(true);
    CComPtr<IDispatch> mainDispatch;
    main->QueryInterface(quarn::com::iid_v<IDispatch>, reinterpret_cast<void**>(&mainDispatch));
    hr = static_cast<T*>(this)->put_XMLDomElement(mainDispatch);
    if (clearing)
      clearing->ClearBeforeImport(false);
    return finish(hr);
  }

  // The element being built or read, on the thread of that build or parse only (the
  // context of a class's own lookups); null otherwise.
  CComPtr<IXMLDOMElement> CurrentElement() { return BuildTarget(); }

private:
  // The element being built or read and the document being built, on the thread of that
  // build or parse only (null otherwise), not counted. Read without the object's lock: they
  // change only on the thread that holds the build lock, and the thread check shows that the
  // caller is that thread.
  IXMLDOMElement* BuildTarget() const
  {
    return m_dwCurrentThread.load(std::memory_order_relaxed) == GetCurrentThreadId() ? m_pCurrentElement.p : nullptr;
  }
  IXMLDOMDocument* BuildDocument() const
  {
    return m_dwCurrentThread.load(std::memory_order_relaxed) == GetCurrentThreadId() ? m_pDocument.p : nullptr;
  }

  // Makes an element the current one for the thread of a build or parse, and clears it at
  // the end unless kept.
  class ElementScope {
  public:
    ElementScope(IXMLBaseImpl* owner, IXMLDOMElement* element) : m_owner(owner)
    {
      ObjectLock lock(m_owner);
      m_owner->m_pCurrentElement = element;
      m_owner->m_dwCurrentThread = GetCurrentThreadId();
    }
    ~ElementScope()
    {
      ObjectLock lock(m_owner);
      m_owner->m_dwCurrentThread = 0;
      if (!m_keep)
        m_owner->m_pCurrentElement.Release();
    }
    ElementScope(const ElementScope&) = delete;
    ElementScope& operator=(const ElementScope&) = delete;
    void Keep() { m_keep = true; }

  private:
    IXMLBaseImpl* m_owner;
    bool m_keep = false;
  };

  // An untyped element with its text, made straight in the element being built.
  HRESULT AddTextElement(LPCOLESTR name, std::u16string_view text)
  {
    IXMLDOMElement* current = BuildTarget();
    if (!current)
      return E_UNEXPECTED;
    return quarn::xml::AppendTextElement(current, name ? std::u16string_view(name) : std::u16string_view(), text);
  }

  // The build of BuildElementIn (parent null: the element is returned) and BuildElementUnder
  // (the element is made under parent and taken out again if the build fails).
  HRESULT Build(IXMLDOMDocument* target, IXMLDOMElement* parent, VARIANT_BOOL fTypeInfo, VARIANT_BOOL fSimpleFormat,
                IDispatch** ppintfXMLElement)
  {
    std::lock_guard<std::recursive_mutex> build(m_buildLock);
    CComPtr<IXMLDOMDocument> doc = target;
    HRESULT hr = doc ? S_OK : quarn::api::CreateXMLDocument(*piid, *pclsid, &doc);
    {
      ObjectLock lock(this);
      m_pCurrentElement.Release();
      m_pDocument = doc;
    }
    if (FAILED(hr))
      return hr;
    const std::u16string* name = ElementName();
    if (!name)
      return Report(E_UNEXPECTED, u"Error, failed to get the current object name!");
    CComPtr<IXMLDOMElement> element;
    hr = parent ? quarn::xml::AppendNewElement(parent, *name, &element)
                : doc->createElement(CComBSTR(static_cast<int>(name->size()), name->c_str()), &element);
    if (!element)
      return Report(FAILED(hr) ? hr : E_FAIL, u"Error, failed to create the element!");
    ElementScope scope(this, element);
    m_fTyped.store(fTypeInfo == VARIANT_TRUE, std::memory_order_relaxed);
    hr = static_cast<T*>(this)->GenerateXML(fSimpleFormat == VARIANT_TRUE);
    if (FAILED(hr)) {
      if (parent)
        parent->removeChild(element, nullptr);
      scope.Keep();  // the leftovers stay until the next build
      return hr;
    }
    ObjectLock lock(this);
    if (ppintfXMLElement)
      hr = element->QueryInterface(quarn::com::iid_v<IDispatch>, reinterpret_cast<void**>(ppintfXMLElement));
    m_pDocument.Release();
    return hr;
  }

  HRESULT AddElement(LPCOLESTR name, const VARIANT& value, const char16_t* dataType)
  {
    IXMLDOMElement* current = BuildTarget();
    if (!current)
      return E_UNEXPECTED;
    CComPtr<IXMLDOMDocument> doc = BuildDocument();
    const bool typed = IsTypedBuild();
    if (!doc)
      current->get_ownerDocument(&doc);
    CComPtr<IXMLDOMElement> child;
    HRESULT hr = doc ? doc->createElement(CComBSTR(name), &child) : E_UNEXPECTED;
    if (!child)
      return FAILED(hr) ? hr : E_FAIL;
    if (typed) {
      if (dataType)
        child->put_dataType(CComBSTR(dataType));
      child->put_nodeTypedValue(value);
    } else {
      CComBSTR text;
      if (SUCCEEDED(quarn::api::UntypedText(value, &text)))
        child->put_text(text);
    }
    return current->appendChild(child, nullptr);
  }

  // With uoClearUserDatabase: the user database of this object (itself, or its reader's).
  CComPtr<_IUserImportClearing> UserImportClearing(EUploadOptions eOptions)
  {
    CComPtr<_IUserImportClearing> clearing;
    if (!(eOptions & uoClearUserDatabase))
      return clearing;
    IUnknown* self = static_cast<IUnknown*>(static_cast<I*>(this));
    CComPtr<IUserDatabase> database;
    if (FAILED(self->QueryInterface(quarn::com::iid_v<IUserDatabase>, reinterpret_cast<void**>(&database)))) {
      CComPtr<IProximityReader> reader;
      if (SUCCEEDED(self->QueryInterface(quarn::com::iid_v<IProximityReader>, reinterpret_cast<void**>(&reader))) &&
          reader->get_UserDatabase(&database) != S_OK)
        database.Release();
    }
    if (database)
      database->QueryInterface(quarn::com::uuid_of<_IUserImportClearing>(), reinterpret_cast<void**>(&clearing));
    return clearing;
  }

  std::atomic<bool> m_fTyped{false};
  CComPtr<IXMLDOMDocument> m_pDocument;
  CComPtr<IXMLDOMElement> m_pCurrentElement;
  std::atomic<DWORD> m_dwCurrentThread{0};
  std::recursive_mutex m_buildLock;
};
