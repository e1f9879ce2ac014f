// CMemoryAccess: direct access to the three memories of one reader (processor memory, serial
// EEPROM, flash) and the firmware upload into its flash (coclass MemoryAccess). The reader
// creates it on first use of its MemoryAccess property and binds it to its network and itself.
//
// Memory is read and written in requests of at most 16 bytes at 16-bit addresses (the address
// wraps at 0xFFFF). The serial EEPROM starts with the reader's system area, a 32-byte record
// with the serial number, line settings and flash erase counters, whose bytes add up to 0.
//
// Asynchronous slots: 1 the firmware upload, 2 the memory write.
#pragma once

#include "AsyncMethodHelper.h"
#include "ErrorReport.h"
#include "EventBaseImpl.h"
#include "FirmwareImage.h"
#include "InitializeImpl.h"
#include "QuarnAPIModule.h"
#include "ReportError.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"

#include <array>
#include <vector>

class CMemoryAccess;
using CMemoryAccessBase = IEventBaseImpl<IMemoryAccess, &IID_IMemoryAccess, &LIBID_QuarnAPILib, CComMultiThreadModel>;
using CMemoryAccessAsync = CAsyncMethodHelper<CMemoryAccess, &CLSID_MemoryAccess>;

class CMemoryAccess : public CMemoryAccessBase,
                      public CComCoClass<CMemoryAccess, &CLSID_MemoryAccess>,
                      public ISupportErrorInfoImpl<&IID_IMemoryAccess>,
                      public CErrorReport<&IID_IMemoryAccess, &CLSID_MemoryAccess>,
                      public CMemoryAccessAsync,
                      public IInitializeImpl {
public:
  DECLARE_QUARNAPI_REGISTRY(MemoryAccess)

  BEGIN_COM_MAP(CMemoryAccess)
    COM_INTERFACE_ENTRY(IMemoryAccess)
    COM_INTERFACE_ENTRY2(IDispatch, IMemoryAccess)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(_IInitialize)
    COM_INTERFACE_ENTRY_CHAIN(CMemoryAccessAsync)
    COM_INTERFACE_ENTRY_CHAIN(CMemoryAccessBase)
  END_COM_MAP()

  static constexpr int kUploadSlot = 1;
  static constexpr int kWriteSlot = 2;

  // The system area: the first 32 bytes of the serial EEPROM.
  static constexpr std::size_t kSystemAreaSize = 32;
  using SystemArea = std::array<BYTE, kSystemAreaSize>;
  // True when the 32 bytes add up to 0 modulo 256.
  static bool SystemAreaChecksumOk(const SystemArea& area);

  CMemoryAccess() = default;
  ~CMemoryAccess() override = default;

  // IMemoryAccess
  HRESULT get_Reader(IProximityReader** ppintfReader) override;
  HRESULT UploadFirmware(BSTR OSFilename, BSTR ApplicationFilename, EFlashArea EFlashArea, VARIANT_BOOL UploadAsync,
                         LONG lMaxNumberOfSteps) override;
  HRESULT get_IsUploading(ECollectingStatus* peStatus) override;
  HRESULT ReadMemory(EMemoryType MemoryType, LONG Address, SHORT NumberOfBytesToRead, VARIANT* pvtData) override;
  HRESULT WriteMemory(EMemoryType MemoryType, LONG Address, VARIANT* Data, VARIANT_BOOL WriteAsync,
                      VARIANT_BOOL* pfSucceeded) override;
  HRESULT VerifyFlashMemory(EFlashArea FlashArea, VARIANT_BOOL* pfAreaOk) override;
  HRESULT get_IsSystemAreaChecksumOk(VARIANT_BOOL* pfChecksumOk) override;
  HRESULT _GetMemoryProperty(BSTR PropertyName, VARIANT* pvtValue) override;

  // Reads count bytes in requests of at most 16. S_INPROGRESS (a busy reader) is returned as
  // it is with no bytes; a failure is reported with the memory's text.
  HRESULT ReadBytes(EMemoryType type, WORD address, std::size_t count, std::vector<BYTE>& bytes);
  // Writes count bytes in blocks of 16, each tried once more with the long time-out; stops at
  // the first block that fails both times (the blocks before it stay written).
  HRESULT WriteBlocks(EMemoryType type, WORD address, const BYTE* bytes, std::size_t count);

private:
  // The write of WriteMemory, with its started and finished events.
  HRESULT DoWriteMemory(EMemoryType type, LONG address, const VARIANT* data);
  HRESULT FinishWrite(HRESULT hr, ErrorText text);
  // Reads the system area: S_OK with the bytes, S_INPROGRESS without, or the read's failure.
  HRESULT ReadSystemArea(SystemArea& area);

  // ---- firmware upload ----
  HRESULT RunUpload(BSTR osFile, BSTR applicationFile, EFlashArea area, LONG steps);
  HRESULT UploadPass(BSTR file, EFlashArea area, LONG steps);
  // Loads and checks the file, claims the upload state, brings the reader into its boot loader.
  HRESULT OpenFirmware(BSTR file, EFlashArea area, CFirmwareImage& image);
  HRESULT WriteImage(const CFirmwareImage& image, EFlashArea area, LONG steps);
  void ReleaseFirmware();
  // S_OK in the boot loader, S_FALSE in another mode or busy; a failure is reported with the
  // caller's text, at the caller's place.
  HRESULT BootloaderMode(ErrorText failureText);
  HRESULT EraseArea(EFlashArea area);
  HRESULT EraseCommand(BYTE wireArea, bool toleratePartial);
  HRESULT CountErase(EFlashArea area);
  HRESULT FinishErase(HRESULT hr, ErrorText text);

  // Upload state: set while a firmware file is loaded.
  bool m_fImageLoaded = false;
  DWORD m_dwImageSize = 0;
  bool m_fErasePending = false;
  LONG m_lAreaWritten = 0;
};
