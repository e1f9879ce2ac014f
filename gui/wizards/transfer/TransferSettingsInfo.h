#pragma once

#include "gui/wizards/PageSelectReaders.h"

#include "gui/shell/base/ReaderInfo.h"
#include "platform/xml/XmlDom.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Interfaces.h"

#include "QuarnAPI.h"

#include <memory>

class CReaderInfo;
struct CTransferSettingsInfo;

namespace quarn::shell {
class AppContext;
}

// Transfer flags.
enum ETransferFlags : DWORD {
  tfUsers = 0x01,
  tfClearUsers = 0x02,  // only together with tfUsers
  tfParameters = 0x04,
  tfHolidays = 0x08,
  tfFromFile = 0x40,      // the source is the settings file of the record
  tfFromDocument = 0x80,  // the source is the document of the record
};

// What the pages of one run share.
struct CTransferSettingsInfo {
  static constexpr int kMaxPath = 260;

  explicit CTransferSettingsInfo(quarn::shell::AppContext& context) : context(context) {}
  // Takes the flags; with tfFromFile the file name, with tfFromDocument the document (an
  // object that answers IXMLDOMDocument).
  void Init(DWORD transferFlags, const std::u16string& file, IUnknown* sourceDocument);
  bool FromFile() const { return flags & tfFromFile; }
  bool FromDocument() const { return flags & tfFromDocument; }
  bool FromReader() const { return !(flags & (tfFromFile | tfFromDocument)); }

  quarn::shell::AppContext& context;
  DWORD flags = 0;
  std::u16string fileName;
  CComPtr<IXMLDOMDocument> document;
  CComPtr<IProximityReader> sourceReader;
  // The reader page's selection (the page owns it), and one record per reader whose
  // transfer has ended, the result code as tag.
  CPageSelectReaders::ReaderList selected;
  std::unique_ptr<CReaderInfo> results;
};
