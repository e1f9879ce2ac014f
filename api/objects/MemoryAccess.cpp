/*
 * Reads and writes a reader's processor memory, flash and EEPROM in blocks, decodes named
 * properties from them, and uploads firmware. ReadBytes and WriteBlocks carry the transfers; the
 * methods above them add argument checks, events and error reports. An upload goes from RunUpload
 * through UploadPass to OpenFirmware, which checks the file, claims the object and brings the
 * reader into bootloader mode, and then to WriteImage, which erases before the first flash block.
 * After an erase command CountErase updates the counters and checksum in the EEPROM system area.
 */
#include "MemoryAccess.h"

#include "ApiTiming.h"
#include "ObjectHelpers.h"
#include "QR9Message.h"
#include "QR9Reply.h"
#include "ReportError.h"

#include "platform/base/Text.h"
#include "platform/base/Time.h"
#include "platform/com/OleAuto.h"

#include <algorithm>
#include <string>

namespace {

using quarn::api::kDefaultTries;

constexpr SHORT kWriteTries = 3;
constexpr SHORT kResendTries = 1;  // a failed block or erase command is sent once more
constexpr std::size_t kBlock = CQR9MessageWriteMemory::kBlockSize;

// Reader results 1 to 17 of VerifyFlashMemory: the area is not intact.
constexpr HRESULT kFirstAreaResult = static_cast<HRESULT>(0x80040201);
constexpr HRESULT kLastAreaResult = static_cast<HRESULT>(0x80040211);

// Version records in processor memory: address and the kind in their byte 0.
struct VersionRecord {
  const char16_t* name;
  WORD address;
  BYTE kind;
};
// OSVersion and FirmwareVersion are two names for one record. The kind must match byte 0 of what
// is read at the address, otherwise the version is given as 0.
constexpr VersionRecord kVersionRecords[] = {{u"BootloaderVersion", 0x0040, 0},
                                             {u"OSVersion", 0x2000, 1},
                                             {u"FirmwareVersion", 0x2000, 1},
                                             {u"ApplicationVersion", 0x8000, 2}};
constexpr std::size_t kVersionRecordSize = 16;

// System area offsets.
constexpr std::size_t kSaHardwareVersion = 4;
constexpr std::size_t kSaNetworkAddress = 5;
constexpr std::size_t kSaHostAddress = 6;
constexpr std::size_t kSaLta = 7;
constexpr std::size_t kSaBaudCode = 9;
constexpr std::size_t kSaFrameCode = 10;
// Each erase counter takes two bytes, low byte first: 13-14 for the OS and 15-16 for the
// application.
constexpr std::size_t kSaEraseCounterOS = 13;
constexpr std::size_t kSaEraseCounterApplication = 15;
constexpr std::size_t kSaExtensionBoard = 19;
constexpr std::size_t kSaSoftwareConfiguration = 20;
// Chosen so that the bytes of the area add up to 0 modulo 256; it is computed over bytes 0 to 30.
constexpr std::size_t kSaChecksum = 31;
constexpr SHORT kDefaultLta = 1250;

// The erase of an area: the reader works up to this long, polled once a second.
constexpr DWORD kErasePollMs = 30000;
constexpr DWORD kErasePauseMs = 1000;
// Result 0x80 of the application part of a combined erase counts as success.
constexpr HRESULT kErasePartialResult = static_cast<HRESULT>(0x80040280);

// VARIANT_TRUE (-1, 0xFFFF) asks for the asynchronous path; another non-zero value such as 1 runs
// synchronously.
bool IsAsync(VARIANT_BOOL flag)
{
  return static_cast<WORD>(flag) == 0xFFFF;
}

bool NameIs(const OLECHAR* name, const char16_t* expected)
{
  return quarn::platform::EqualsNoCase(name, expected);
}

// Low byte first: the bytes 0x2C 0x01 give 0x012C, 300.
WORD U16LE(const BYTE* bytes)
{
  return static_cast<WORD>(bytes[0] | bytes[1] << 8);
}

// A type other than processor memory or flash is treated as EEPROM, here as in WriteText, SendRead
// and SendWrite, so the four switches must stay in step.
const char16_t* ReadText(EMemoryType type)
{
  switch (type) {
  case mtProcessor:
    return u"Error while reading the data from the processor memory.";
  case mtFlash:
    return u"Error while reading the data from the flash.";
  default:
    return u"Error while reading the data from the EEPROM.";
  }
}

const char16_t* WriteText(EMemoryType type)
{
  switch (type) {
  case mtProcessor:
    return u"Error while writing to the processor memory.";
  case mtFlash:
    return u"Error while writing to the flash memory.";
  default:
    return u"Error while writing to the EEPROM memory.";
  }
}

HRESULT SendRead(CNetworkPtr* network, EMemoryType type, BYTE count, WORD address, BYTE* reply, LONG* length)
{
  switch (type) {
  case mtProcessor: {
    CQR9MessageReadProcessorMemory message(count, address);
    return network->Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, length);
  }
  case mtFlash: {
    CQR9MessageReadFlashMemory message(count, address);
    return network->Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, length);
  }
  default: {
    CQR9MessageReadSerialEEPROM message(count, address);
    return network->Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal, length);
  }
  }
}

// The answer goes into a local buffer and is dropped; the HRESULT alone tells the outcome. Tries
// and time-out are parameters because WriteBlocks sends a failed block again with a longer wait.
HRESULT SendWrite(CNetworkPtr* network, EMemoryType type, BYTE count, WORD address, const BYTE* data, SHORT tries,
                  WORD timeoutIndex)
{
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  switch (type) {
  case mtProcessor: {
    CQR9MessageWriteProcessorMemory message(count, address, data);
    return network->Transact(reply, message, FALSE, tries, timeoutIndex);
  }
  case mtFlash: {
    CQR9MessageWriteFlashMemory message(count, address, data);
    return network->Transact(reply, message, FALSE, tries, timeoutIndex);
  }
  default: {
    CQR9MessageWriteSerialEEPROM message(count, address, data);
    return network->Transact(reply, message, FALSE, tries, timeoutIndex);
  }
  }
}

// A value of WriteMemory's Data as one byte.
bool ToByte(const VARIANT& value, BYTE* byte)
{
  // Needs no VariantClear, as a VT_UI1 value owns no memory. A number outside 0 to 255, such as
  // 300, fails the conversion and is not cut down.
  VARIANT converted;
  VariantInit(&converted);
  if (FAILED(VariantChangeType(&converted, &value, 0, VT_UI1)))
    return false;
  *byte = converted.bVal;
  return true;
}

}  // namespace

// ---- helpers ------------------------------------------------------------------------------------

bool CMemoryAccess::SystemAreaChecksumOk(const SystemArea& area)
{
  // The sum wraps at 256 and includes the checksum byte: if the other bytes add up to 0x1F5, they
  // leave 0xF5, and a checksum of 0x0B brings that to 0.
  BYTE sum = 0;
  for (BYTE b : area)
    sum = static_cast<BYTE>(sum + b);
  return sum == 0;
}

// Collects count bytes with one read command per block. The result is all or nothing: on
// S_INPROGRESS or a failure bytes is empty, so callers may index it after S_OK. S_INPROGRESS is
// returned without an error report. The network is not locked here between blocks; a caller that
// needs the area unchanged meanwhile holds the lock itself, as CountErase does.
HRESULT CMemoryAccess::ReadBytes(EMemoryType type, WORD address, std::size_t count, std::vector<BYTE>& bytes)
{
  bytes.clear();
  bytes.reserve(count);
  CNetworkPtr* network = GetNetworkPtr();
  for (std::size_t done = 0; done < count;) {
    const BYTE n = static_cast<BYTE>(std::min(kBlock, count - done));
    const WORD at = static_cast<WORD>(address + done);  // wraps at the end of the 16-bit space
    BYTE reply[QR9_FRAME_BUFFER_SIZE];
    LONG length = 0;
    HRESULT hr = SendRead(network, type, n, at, reply, &length);
    if (hr == S_INPROGRESS) {
      bytes.clear();
      return hr;
    }
    CQR9Reply answer;
    if (hr != S_OK && SUCCEEDED(hr))
      hr = E_FAIL;  // the reader's address is not known: no data
    if (hr == S_OK && (FAILED(answer.Assign(reply, static_cast<std::size_t>(length))) || answer.DataLength() < n))
      hr = E_FAIL;  // an answer short of the bytes asked for carries no data
    if (FAILED(hr)) {
      bytes.clear();
      return Report(hr, ReadText(type));
    }
    bytes.insert(bytes.end(), answer.Data(), answer.Data() + n);
    done += n;
  }
  return S_OK;
}

// Writes in blocks of at most kBlock bytes. A block that fails after its normal tries is sent once
// more with the long time-out; if that fails too, writing stops there and the blocks before it
// stay written. A count of 0 sends nothing and returns S_OK.
HRESULT CMemoryAccess::WriteBlocks(EMemoryType type, WORD address, const BYTE* bytes, std::size_t count)
{
  CNetworkPtr* network = GetNetworkPtr();
  for (std::size_t done = 0; done < count; done += kBlock) {
    const BYTE n = static_cast<BYTE>(std::min(kBlock, count - done));
    const WORD at = static_cast<WORD>(address + done);
    HRESULT hr = SendWrite(network, type, n, at, bytes + done, kWriteTries, QR9_DEFAULT_TIMEOUT_INDEX);
    if (FAILED(hr))
      hr = SendWrite(network, type, n, at, bytes + done, kResendTries, atTimeoutLong);
    if (FAILED(hr))
      return Report(hr, WriteText(type));
  }
  return S_OK;
}

HRESULT CMemoryAccess::ReadSystemArea(SystemArea& area)
{
  std::vector<BYTE> bytes;
  // The area starts at EEPROM address 0. S_INPROGRESS comes back as it is, with area untouched, so
  // callers must compare with S_OK and not just test for failure.
  HRESULT hr = ReadBytes(mtSerialEEPROM, 0, kSystemAreaSize, bytes);
  if (hr != S_OK)
    return hr;
  std::copy(bytes.begin(), bytes.end(), area.begin());
  return S_OK;
}

// ---- IMemoryAccess ----------------------------------------------------------------------------------

HRESULT CMemoryAccess::get_Reader(IProximityReader** ppintfReader)
{
  if (!ppintfReader)
    return E_POINTER;
  *ppintfReader = nullptr;
  ObjectLock lock(this);
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader)
    return E_UNEXPECTED;
  return reader->QueryInterface(IID_IProximityReader, reinterpret_cast<void**>(ppintfReader));
}

HRESULT CMemoryAccess::get_IsUploading(ECollectingStatus* peStatus)
{
  if (!peStatus)
    return E_POINTER;
  *peStatus = IsRunning(kUploadSlot) ? csBusy : csNotCollected;
  return S_OK;
}

HRESULT CMemoryAccess::ReadMemory(EMemoryType MemoryType, LONG Address, SHORT NumberOfBytesToRead, VARIANT* pvtData)
{
  if (!pvtData)
    return E_POINTER;
  VariantClear(pvtData);
  if (NumberOfBytesToRead < 0)
    return Report(E_INVALIDARG, u"Error, the number of bytes to read cannot be negative.");
  std::vector<BYTE> bytes;
  // The low 16 bits of Address are used, so 0x12000 reads from 0x2000. A count of 0 sends no
  // command and gives an empty array.
  HRESULT hr = ReadBytes(MemoryType, static_cast<WORD>(Address), static_cast<std::size_t>(NumberOfBytesToRead), bytes);
  if (hr != S_OK)
    return hr;
  // An array of VARIANT values, each one byte: what late-bound clients and scripts read.
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(bytes.size()));
  if (!array)
    return E_OUTOFMEMORY;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) {
    SafeArrayDestroy(array);
    return E_OUTOFMEMORY;
  }
  VARIANT* elements = static_cast<VARIANT*>(data);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    elements[i].vt = VT_UI1;
    elements[i].bVal = bytes[i];
  }
  SafeArrayUnaccessData(array);
  pvtData->vt = VT_ARRAY | VT_VARIANT;
  pvtData->parray = array;
  return S_OK;
}

HRESULT CMemoryAccess::WriteMemory(EMemoryType MemoryType, LONG Address, VARIANT* Data, VARIANT_BOOL WriteAsync,
                                   VARIANT_BOOL* pfSucceeded)
{
  // The arguments are packed in the order of the method's parameters. VariantCopyInd resolves a
  // by-reference Data, so that args[2] does not point into the caller's variable when the write
  // runs later.
  if (IsAsync(WriteAsync)) {
    VARIANT args[3];
    for (VARIANT& a : args)
      VariantInit(&a);
    args[0].vt = VT_I4;
    args[0].lVal = MemoryType;
    args[1].vt = VT_I4;
    args[1].lVal = Address;
    if (Data)
      VariantCopyInd(&args[2], Data);
    HRESULT hr = StartAsyncMethod(kWriteSlot, u"WriteMemory", args, 3, ptWritingMemory, nullptr);
    VariantClear(&args[2]);
    return hr;
  }
  HRESULT hr = DoWriteMemory(MemoryType, Address, Data);
  // S_FALSE, nothing to write, counts as not succeeded here although it is a success code.
  if (pfSucceeded)
    *pfSucceeded = hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE;
  return hr;
}

// Common way out for a write whose data cannot be used: it fires the finished event that
// DoWriteMemory owes for its started event and then reports, so the error information is set after
// the event has been fired.
HRESULT CMemoryAccess::FinishWrite(HRESULT hr, ErrorText text)
{
  Fire_OnProcessFinished(ptWritingMemory, hr);
  return Report(hr, text);
}

// Turns data into a list of bytes and hands it to WriteBlocks. It takes a one-dimensional array of
// bytes or variants, a script array object, or other values by way of their text. The started
// event comes first, so each return below must fire the finished event, through FinishWrite or
// directly.
HRESULT CMemoryAccess::DoWriteMemory(EMemoryType type, LONG address, const VARIANT* data)
{
  Fire_OnProcessStarted(ptWritingMemory);
  CComVariant value;
  if (data && FAILED(VariantCopyInd(&value, data)))
    return FinishWrite(E_INVALIDARG, u"Cannot correctly parse the array!");
  // A null data pointer ends up here just like an empty variant.
  if (value.vt == VT_EMPTY) {
    Fire_OnProcessFinished(ptWritingMemory, S_FALSE);
    return S_FALSE;
  }

  std::vector<BYTE> bytes;
  if (value.vt & VT_ARRAY) {
    SAFEARRAY* array = value.parray;
    if (!array)
      return FinishWrite(E_INVALIDARG, u"The pvtData parameter is an invalid array!");
    VARTYPE element = VT_EMPTY;
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetVartype(array, &element)) || (element != VT_UI1 && element != VT_VARIANT) ||
        SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper)) || upper < lower)
      return FinishWrite(E_UNEXPECTED, u"Cannot correctly parse the array!");
    void* raw = nullptr;
    if (FAILED(SafeArrayAccessData(array, &raw)))
      return FinishWrite(E_UNEXPECTED, u"Cannot correctly parse the array!");
    const std::size_t count = static_cast<std::size_t>(upper - lower) + 1;
    bool parsed = true;
    if (element == VT_UI1) {
      const BYTE* first = static_cast<const BYTE*>(raw);
      bytes.assign(first, first + count);
    } else {
      // Each element converted to a byte.
      const VARIANT* values = static_cast<const VARIANT*>(raw);
      bytes.resize(count);
      for (std::size_t i = 0; parsed && i < count; ++i)
        parsed = ToByte(values[i], &bytes[i]);
    }
    // Unlock before acting on a bad element; an array that is still locked could not be freed when
    // value goes out of scope.
    SafeArrayUnaccessData(array);
    if (!parsed)
      return FinishWrite(E_UNEXPECTED, u"Cannot correctly parse the array!");
  } else if (value.vt == VT_DISPATCH) {
    // A script array: its "length" property and its enumerator.
    IDispatch* object = value.pdispVal;
    if (!object)
      return FinishWrite(E_INVALIDARG, u"Cannot determine the length of the array!");
    DISPID lengthId = 0;
    LPOLESTR lengthName = const_cast<LPOLESTR>(u"length");
    CComVariant length;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, &lengthName, 1, 0x400, &lengthId);
    if (SUCCEEDED(hr))
      hr = object->Invoke(lengthId, IID_NULL, 0x400, DISPATCH_PROPERTYGET, &none, &length, nullptr, nullptr);
    CComVariant count;
    if (SUCCEEDED(hr))
      hr = VariantChangeType(&count, &length, 0, VT_I4);
    if (FAILED(hr) || count.lVal < 0)
      return FinishWrite(E_INVALIDARG, u"Cannot determine the length of the array!");
    CComVariant enumerator;
    hr = object->Invoke(DISPID_NEWENUM, IID_NULL, 0x400, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none, &enumerator,
                        nullptr, nullptr);
    if (FAILED(hr))
      return FinishWrite(E_INVALIDARG, u"Cannot find a correct enumerator interface in the supplied array!");
    CComPtr<IEnumVARIANT> items;
    if ((enumerator.vt == VT_UNKNOWN || enumerator.vt == VT_DISPATCH) && enumerator.punkVal)
      enumerator.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items));
    if (items) {
      // The length is an upper limit: an enumerator that ends sooner gives fewer bytes, and items
      // past the length are not fetched.
      while (bytes.size() < static_cast<std::size_t>(count.lVal)) {
        CComVariant item;
        ULONG fetched = 0;
        if (items->Next(1, &item, &fetched) != S_OK || fetched != 1)
          break;
        BYTE b = 0;
        if (!ToByte(item, &b))
          return FinishWrite(E_UNEXPECTED, u"Cannot correctly parse the array!");
        bytes.push_back(b);
      }
    }
  } else {
    CComVariant text;
    // A string is written as its ANSI bytes without a terminating zero. Numbers go the same way:
    // 123 becomes the text 123 and the three bytes 0x31 0x32 0x33.
    HRESULT hr = VariantChangeType(&text, &value, 0, VT_BSTR);
    if (FAILED(hr))
      return FinishWrite(hr, u"Error, writing to the reader's memory.");
    const std::string ansi = quarn::platform::Utf16ToAnsi(quarn::com::BstrView(text.bstrVal));
    bytes.assign(ansi.begin(), ansi.end());
  }

  HRESULT hr = WriteBlocks(type, static_cast<WORD>(address), bytes.data(), bytes.size());
  Fire_OnProcessFinished(ptWritingMemory, hr);
  if (FAILED(hr))
    return Report(hr, u"Error, writing to the reader's memory.");
  return hr;
}

// Separates the verdict from the call: an area that is not intact returns S_OK with *pfAreaOk
// false, while a failing HRESULT means that no verdict was reached.
HRESULT CMemoryAccess::VerifyFlashMemory(EFlashArea FlashArea, VARIANT_BOOL* pfAreaOk)
{
  if (!pfAreaOk)
    return E_POINTER;
  *pfAreaOk = VARIANT_FALSE;
  CQR9MessageVerifyFlashMemory message(FlashArea == faOS ? 0 : 1);
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  CNetworkPtr* network = GetNetworkPtr();
  HRESULT hr = network->Transact(reply, message, FALSE, kDefaultTries, atTimeoutNormal);
  if (hr == S_INPROGRESS)
    hr = network->WaitWhileBusy(reply, atTimeoutLong);  // the verdict comes when the reader is done
  if (hr == S_OK) {
    *pfAreaOk = VARIANT_TRUE;
    return S_OK;
  }
  if (hr >= kFirstAreaResult && hr <= kLastAreaResult)
    return S_OK;
  if (SUCCEEDED(hr))
    hr = E_UNKNOWN;  // no verdict: the area is not known to be intact
  return Report(hr, u"Error while verifying the flash memory.");
}

HRESULT CMemoryAccess::get_IsSystemAreaChecksumOk(VARIANT_BOOL* pfChecksumOk)
{
  if (!pfChecksumOk)
    return E_POINTER;
  *pfChecksumOk = VARIANT_FALSE;
  CComVariant value;
  CComBSTR name(u"Checksum");
  // A busy reader gives S_FALSE and leaves the result false, so callers must look at the HRESULT
  // before taking false as a bad checksum.
  HRESULT hr = _GetMemoryProperty(name, &value);
  if (hr == S_OK && value.vt == VT_BOOL)
    *pfChecksumOk = value.boolVal;
  return hr;
}

// Looks the name up among the version records first, which come from processor memory, and
// otherwise reads the EEPROM system area and decodes one field from it. Names compare without
// regard to case. Network address, LTA, baud rate and character frame fall back to a fixed value
// when the checksum fails; the remaining fields are given as read.
HRESULT CMemoryAccess::_GetMemoryProperty(BSTR PropertyName, VARIANT* pvtValue)
{
  if (!pvtValue)
    return E_POINTER;
  VariantClear(pvtValue);
  if (!PropertyName || !*PropertyName)
    return Report(E_INVALIDARG, u"Error, empty property name.");
  const OLECHAR* name = PropertyName;

  for (const VersionRecord& record : kVersionRecords) {
    if (!NameIs(name, record.name))
      continue;
    // A version that cannot be read is 0: the reader may not carry the record.
    std::vector<BYTE> bytes;
    SHORT version = 0;
    // The version is in bytes 4 and 5. A busy reader or a record of another kind gives 0 as well.
    // ReadBytes may have reported a failure by then, so the other branch clears the error
    // information to match the S_OK returned.
    if (ReadBytes(mtProcessor, record.address, kVersionRecordSize, bytes) == S_OK && bytes[0] == record.kind)
      version = static_cast<SHORT>(U16LE(&bytes[4]));
    else
      SetErrorInfo(0, nullptr);
    pvtValue->vt = VT_I2;
    pvtValue->iVal = version;
    return S_OK;
  }

  SystemArea area{};
  HRESULT hr = ReadSystemArea(area);
  if (FAILED(hr))
    return hr;
  if (hr != S_OK)
    return S_FALSE;
  const bool valid = SystemAreaChecksumOk(area);

  if (NameIs(name, u"Checksum")) {
    pvtValue->vt = VT_BOOL;
    pvtValue->boolVal = valid ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (NameIs(name, u"SerialNumber")) {
    pvtValue->vt = VT_I4;
    // The cast keeps a top byte of 0x80 or more from overflowing a signed int in the shift. The
    // bytes 0x78 0x56 0x34 0x12 give 0x12345678.
    pvtValue->lVal = static_cast<LONG>(area[0] | area[1] << 8 | area[2] << 16 | static_cast<DWORD>(area[3]) << 24);
  } else if (NameIs(name, u"HardwareVersion")) {
    pvtValue->vt = VT_UI1;
    pvtValue->bVal = area[kSaHardwareVersion];
  } else if (NameIs(name, u"NetworkAddress")) {
    pvtValue->vt = VT_UI1;
    pvtValue->bVal = valid ? area[kSaNetworkAddress] : 0;
  } else if (NameIs(name, u"HostAddress")) {
    pvtValue->vt = VT_UI1;
    pvtValue->bVal = area[kSaHostAddress];
  } else if (NameIs(name, u"LTA")) {
    pvtValue->vt = VT_I2;
    pvtValue->iVal = valid ? static_cast<SHORT>(U16LE(&area[kSaLta])) : kDefaultLta;
  } else if (NameIs(name, u"Baudrate")) {
    // This value stands for a failed checksum as well as for a code not listed below; the
    // character frame further down works the same way with 8N2.
    LONG baud = 9600;
    if (valid) {
      switch (area[kSaBaudCode]) {
      case 0x12:
        baud = 57600;
        break;
      case 0x1A:
        baud = 38400;
        break;
      case 0x2A:
        baud = 19200;
        break;
      default:
        break;
      }
    }
    pvtValue->vt = VT_I4;
    pvtValue->lVal = baud;
  } else if (NameIs(name, u"CharacterFrame")) {
    const char16_t* frame = u"8N2";
    if (valid) {
      switch (area[kSaFrameCode]) {
      case 0x00:
        frame = u"7N1";
        break;
      case 0x08:
        frame = u"8N1";
        break;
      case 0x20:
        frame = u"7O1";
        break;
      case 0x30:
        frame = u"7E1";
        break;
      default:
        break;
      }
    }
    pvtValue->vt = VT_BSTR;
    pvtValue->bstrVal = SysAllocString(frame);
    if (!pvtValue->bstrVal) {
      pvtValue->vt = VT_EMPTY;
      return E_OUTOFMEMORY;
    }
  } else if (NameIs(name, u"FlashEraseCounterOS")) {
    pvtValue->vt = VT_I2;
    pvtValue->iVal = static_cast<SHORT>(U16LE(&area[kSaEraseCounterOS]));
  } else if (NameIs(name, u"FlashEraseCounterCPA")) {
    pvtValue->vt = VT_I2;
    pvtValue->iVal = static_cast<SHORT>(U16LE(&area[kSaEraseCounterApplication]));
  } else if (NameIs(name, u"ExtensionBoardType")) {
    pvtValue->vt = VT_UI1;
    pvtValue->bVal = area[kSaExtensionBoard];
  } else if (NameIs(name, u"SoftwareConfiguration")) {
    pvtValue->vt = VT_UI1;
    pvtValue->bVal = area[kSaSoftwareConfiguration];
  }
  // A name that matched nothing also gets here, with the value still empty.
  return S_OK;
}

// ---- firmware upload ------------------------------------------------------------------------------

HRESULT CMemoryAccess::UploadFirmware(BSTR OSFilename, BSTR ApplicationFilename, EFlashArea EFlashArea,
                                      VARIANT_BOOL UploadAsync, LONG lMaxNumberOfSteps)
{
  if ((!OSFilename || !*OSFilename) && (!ApplicationFilename || !*ApplicationFilename))
    return Report(E_INVALIDARG, u"Both the OS and Application filenames are empty, not allowed!");
  if (IsAsync(UploadAsync)) {
    VARIANT args[5];
    for (VARIANT& a : args)
      VariantInit(&a);
    args[0].vt = VT_BSTR;
    args[0].bstrVal = OSFilename;
    args[1].vt = VT_BSTR;
    args[1].bstrVal = ApplicationFilename;
    args[2].vt = VT_I4;
    args[2].lVal = EFlashArea;
    args[3].vt = VT_I2;
    // False here, so that a call made with these arguments runs the upload instead of starting
    // another one.
    args[3].iVal = VARIANT_FALSE;
    args[4].vt = VT_I4;
    args[4].lVal = lMaxNumberOfSteps;
    // The start copies its arguments; the names stay the caller's.
    return StartAsyncMethod(kUploadSlot, u"UploadFirmware", args, 5, ptUploadingFirmware, nullptr);
  }
  return RunUpload(OSFilename, ApplicationFilename, EFlashArea, lMaxNumberOfSteps);
}

// With faFirmware one file covers both areas, and the OS name wins when both are given. With
// another area the passes depend on the filenames and not on area: the OS pass comes first, and a
// failure in it keeps the application from being written. A pass without a file still fires its
// started and finished events.
HRESULT CMemoryAccess::RunUpload(BSTR osFile, BSTR applicationFile, EFlashArea area, LONG steps)
{
  Fire_OnProcessStarted(ptUploadingFirmware);
  HRESULT hr = S_OK;
  if (area == faFirmware) {
    hr = UploadPass(osFile && *osFile ? osFile : applicationFile, faFirmware, steps);
  } else {
    const struct {
      BSTR file;
      EFlashArea area;
      EProcessType process;
    } passes[] = {{osFile, faOS, ptUploadingOS}, {applicationFile, faApplication, ptUploadingQAP}};
    for (const auto& pass : passes) {
      Fire_OnProcessStarted(pass.process);
      if (pass.file && *pass.file)
        hr = UploadPass(pass.file, pass.area, steps);
      Fire_OnProcessFinished(pass.process, hr);
      if (FAILED(hr))
        break;
    }
  }
  Fire_OnProcessFinished(ptUploadingFirmware, hr);
  return hr;
}

HRESULT CMemoryAccess::UploadPass(BSTR file, EFlashArea area, LONG steps)
{
  CFirmwareImage image;
  HRESULT hr = OpenFirmware(file, area, image);
  // OpenFirmware has already given back a claim it made itself. Releasing here would drop the
  // claim of another upload when the refusal was that one is already busy.
  if (hr != S_OK)
    return hr;
  hr = WriteImage(image, area, steps);
  ReleaseFirmware();
  return hr;
}

void CMemoryAccess::ReleaseFirmware()
{
  ObjectLock lock(this);
  m_fImageLoaded = false;
  m_dwImageSize = 0;
  m_fErasePending = false;
}

// Returns S_OK in bootloader mode, S_FALSE in another mode or when the reader is busy, or a
// reported failure. Callers must take S_FALSE as not confirmed, not as proof of another mode.
HRESULT CMemoryAccess::BootloaderMode(ErrorText failureText)
{
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader)
    return Report(E_UNEXPECTED, failureText);
  ESoftwareMode mode = smUnknown;
  INT version = 0;
  HRESULT hr = reader->_GetSoftwareMode(&mode, &version, VARIANT_FALSE);
  if (FAILED(hr))
    return Report(hr, failureText);
  if (hr != S_OK)
    return S_FALSE;  // busy: the mode is not known
  return mode == smBootloader ? S_OK : S_FALSE;
}

// The file and its area are checked first and the reader is asked last. Until m_fImageLoaded is
// set an early return needs no clean-up; after that, each way out other than S_OK calls
// ReleaseFirmware. On S_OK the claim stays with the caller and the reader is in bootloader mode.
HRESULT CMemoryAccess::OpenFirmware(BSTR file, EFlashArea area, CFirmwareImage& image)
{
  if (!file)
    return Report(E_INVALIDARG, u"Error, invalid filename argument.");
  // The whole file is read and checked before the reader hears of it.
  HRESULT hr = image.Load(file);
  if (FAILED(hr))
    return Report(hr, image.Error());
  if (area != faFirmware) {
    const CFirmwareImage::Record* first = image.FirstInFlashRange();
    // The first record in the flash range decides which area the file is for. This catches swapped
    // filenames, such as an application file given as the OS file.
    if (first && (first->address < CFirmwareImage::kApplicationStart ? faOS : faApplication) != area)
      return Report(E_INVALIDARG, u"Error, incorrect file specified!");
  }
  // Data that would land outside the area (or no data at all) is refused before the reader
  // is touched, instead of being skipped into an upload that writes nothing.
  const DWORD start = area == faApplication ? CFirmwareImage::kApplicationStart : CFirmwareImage::kFlashStart;
  const DWORD end = area == faOS ? CFirmwareImage::kApplicationStart : CFirmwareImage::kFlashEnd;
  if (!image.AllDataWithin(start, end))
    return Report(E_INVALIDARG, u"Error, the file holds no data or data outside the flash area it is for.");
  {
    ObjectLock lock(this);
    // Test and set happen under one lock, so two threads cannot both claim the object.
    if (m_fImageLoaded)
      return Report(E_GENERALERROR, u"Error, already busy uploading");
    m_fImageLoaded = true;
    m_dwImageSize = static_cast<DWORD>(image.Size());
    m_fErasePending = true;
  }

  hr = BootloaderMode(u"Error getting the current Software mode");
  if (hr == S_FALSE) {
    CComPtr<IProximityReader> reader = GetReaderLink();
    VARIANT_BOOL succeeded = VARIANT_FALSE;
    hr = reader ? reader->Reset(VARIANT_FALSE, VARIANT_TRUE, VARIANT_FALSE, &succeeded) : E_UNEXPECTED;
    if (hr != S_OK) {
      ReleaseFirmware();
      return hr;
    }
    hr = BootloaderMode(u"Error getting the current Software mode");
    if (hr == S_FALSE)
      hr = Report(E_WRONGHWMODE, u"Error, Currently not in QR-9 bootloader mode, uploading will quit");
  }
  if (hr != S_OK)
    ReleaseFirmware();
  return hr;
}

// Writes the records in the order in which the image holds them. The erase waits for the first
// record in the flash range and then clears its flag, so later records do not wipe what was just
// written. Records outside that range are not written but still move the progress on.
HRESULT CMemoryAccess::WriteImage(const CFirmwareImage& image, EFlashArea area, LONG steps)
{
  const float size = static_cast<float>(image.Size());
  LONG lastStep = 0;
  for (const CFirmwareImage::Record& record : image.Records()) {
    if (record.InFlashRange()) {
      bool erase;
      {
        // The lock covers just the flag: the erase can take many seconds and would otherwise block
        // other methods that need the object's lock.
        ObjectLock lock(this);
        erase = m_fErasePending;
      }
      if (erase) {
        EFlashArea target = faFirmware;
        if (area != faFirmware)
          target = record.address < CFirmwareImage::kApplicationStart ? faOS : faApplication;
        HRESULT hr = EraseArea(target);
        if (FAILED(hr))
          return Report(hr, u"Error while erasing Flash memory area - operation aborted");
        ObjectLock lock(this);
        m_fErasePending = false;
        m_lAreaWritten = target;
      }
      HRESULT hr = WriteBlocks(mtFlash, static_cast<WORD>(record.address), record.data.data(), record.count);
      if (FAILED(hr))
        return Report(hr, u"Error writing image data at a certain address");
    }
    // Progress in whole steps: record.end 2500 of size 10000 with 20 steps is step 5. An event
    // fires when the step grows, so many small records do not flood the client, and with steps 0
    // none fires.
    const LONG step = static_cast<LONG>(static_cast<float>(record.end) / size * static_cast<float>(steps));
    if (step > lastStep) {
      FireProgressInfo(ptUploadingFirmware, step, steps);
      lastStep = step;
    }
  }
  return S_OK;
}

// Fires the finished event that EraseArea owes for its started event. EraseCommand and CountErase
// leave through it on failure, so EraseArea returns their errors without firing again.
HRESULT CMemoryAccess::FinishErase(HRESULT hr, ErrorText text)
{
  Fire_OnProcessFinished(ptErasingFirmware, hr);
  return Report(hr, text);
}

HRESULT CMemoryAccess::EraseArea(EFlashArea area)
{
  Fire_OnProcessStarted(ptErasingFirmware);
  HRESULT hr = BootloaderMode(u"Error getting the current hardware mode");
  if (FAILED(hr)) {
    // BootloaderMode has already reported this failure, so the event is all that is left to do.
    Fire_OnProcessFinished(ptErasingFirmware, hr);
    return hr;
  }
  if (hr != S_OK)
    return FinishErase(E_WRONGHWMODE, u"Error wrong Software mode for flash erasing!");

  // Area numbers as the erase command takes them: 0 for the OS, 1 for the application. A combined
  // erase sends both, the OS first.
  const BYTE both[] = {0, 1};
  const BYTE os[] = {0};
  const BYTE application[] = {1};
  const BYTE* first = area == faFirmware ? both : area == faOS ? os : application;
  const std::size_t count = area == faFirmware ? 2 : 1;
  for (std::size_t i = 0; i < count; ++i) {
    const BYTE wire = first[i];
    hr = EraseCommand(wire, area == faFirmware && wire == 1);
    if (FAILED(hr))
      return hr;
    hr = CountErase(area);
    if (FAILED(hr))
      return hr;
  }
  Fire_OnProcessFinished(ptErasingFirmware, S_OK);
  return S_OK;
}

// Sends the erase command and waits for its end. The reader may be done at once or answer
// S_INPROGRESS, in which case the loop polls it. With toleratePartial set, kErasePartialResult
// counts as success wherever it arrives and is no reason to send the command again.
HRESULT CMemoryAccess::EraseCommand(BYTE wireArea, bool toleratePartial)
{
  CNetworkPtr* network = GetNetworkPtr();
  BYTE reply[QR9_FRAME_BUFFER_SIZE];
  CQR9MessageEraseFlashMemory message(wireArea);
  HRESULT hr = network->Transact(reply, message, TRUE, kWriteTries, QR9_DEFAULT_TIMEOUT_INDEX);
  if (FAILED(hr) && !(toleratePartial && hr == kErasePartialResult))
    hr = network->Transact(reply, message, TRUE, kResendTries, atTimeoutLong);
  if (toleratePartial && hr == kErasePartialResult)
    hr = S_OK;
  if (FAILED(hr))
    return FinishErase(hr, u"Error while erasing the FlashMemory.");
  if (hr != S_INPROGRESS)
    return S_OK;

  // The reader erases: poll it once a second for up to 30 s.
  const DWORD start = GetTickCount();
  for (;;) {
    hr = network->Poll(reply);
    if (toleratePartial && hr == kErasePartialResult)
      return S_OK;
    // A time-out counts as still erasing, since the reader may not answer while it works; other
    // results end the loop.
    if (hr != S_INPROGRESS && hr != E_TIMEOUT)
      break;
    FireProgressInfo(ptErasingFirmware, static_cast<LONG>(GetTickCount() - start), static_cast<LONG>(kErasePollMs));
    Sleep(kErasePauseMs);
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100 is
    // 0x200, 512 ms.
    if (GetTickCount() - start >= kErasePollMs) {
      // Still erasing after the whole time: the area is not known to be erased. The network
      // addresses the reader again instead of refusing every command to it as in progress.
      network->ResetStatus();
      return FinishErase(E_TIMEOUT, u"Error, failed while polling to erase the flash area.");
    }
  }
  if (FAILED(hr))
    return FinishErase(hr, u"Error, failed while polling to erase the flash area.");
  return S_OK;
}

// Raises the erase counters and writes the system area back with a new checksum. The network lock
// is held from the read to the write, so that no other holder of the lock can change the area in
// between and have its change overwritten. Each exit after a successful Lock must call Unlock, and
// does so before FinishErase, so that the event is fired with this lock released.
HRESULT CMemoryAccess::CountErase(EFlashArea area)
{
  CNetworkPtr* network = GetNetworkPtr();
  HRESULT hr = network->Lock();
  if (FAILED(hr))
    return FinishErase(hr, u"Error, failed to read the current erase counters.");
  SystemArea sa{};
  hr = ReadSystemArea(sa);
  if (FAILED(hr)) {
    network->Unlock();
    return FinishErase(hr, u"Error, failed to read the current erase counters.");
  }
  if (hr != S_OK) {
    network->Unlock();  // a busy reader: the erase goes uncounted
    return S_OK;
  }
  // A failed checksum with 0xFF in bytes 0 to 30 is what a blank EEPROM gives. Counting there
  // would put a valid checksum on blank settings, so the erase ends with an error instead.
  if (!SystemAreaChecksumOk(sa) &&
      std::all_of(sa.begin(), sa.begin() + kSaChecksum, [](BYTE b) { return b == 0xFF; })) {
    network->Unlock();
    return FinishErase(E_INCORRECTCHECKSUM, u"Incorrect checksum while erasing the flash memory.");
  }
  auto raise = [&sa](std::size_t at) {
    // Adds one and sets the top bit: 0x8005 becomes 0x8006, 0x0005 also becomes 0x8006, and 0xFFFF
    // wraps to 0x8000.
    const WORD counter = static_cast<WORD>((U16LE(&sa[at]) + 1) | 0x8000);
    sa[at] = static_cast<BYTE>(counter);
    sa[at + 1] = static_cast<BYTE>(counter >> 8);
  };
  if (area == faOS || area == faFirmware)
    raise(kSaEraseCounterOS);
  if (area == faApplication || area == faFirmware)
    raise(kSaEraseCounterApplication);
  BYTE sum = 0;
  for (std::size_t i = 0; i < kSaChecksum; ++i)
    sum = static_cast<BYTE>(sum + sa[i]);
  // The complement to 256: a sum of 0x34 gives 0xCC, and a sum of 0 gives 0x100, which the cast
  // cuts to 0.
  sa[kSaChecksum] = static_cast<BYTE>(0x100 - sum);
  hr = WriteBlocks(mtSerialEEPROM, 0, sa.data(), sa.size());
  network->Unlock();
  if (FAILED(hr))
    return FinishErase(hr, u"Error, failed to write the increased erase counters.");
  return S_OK;
}
