// Firmware files and their upload into the boot loader of a simulated reader: the file is
// checked as a whole before anything is sent, each area is erased at its first data record and
// counted in the system area, the records are written to flash, progress is reported, and the
// reader starts the new firmware after a reset.
#include "MemoryAccessTestSupport.h"

#include "FirmwareImage.h"
#include "HexRecords.h"

#include <fstream>

namespace {

using quarn::test::MemoryAccessTest;
using quarn::test::WaitUntil;

using quarn::test::HexRecord;

const std::string kEnd = quarn::test::HexEnd();

// Full path of a file in the firmware fixture folder, in the UTF-16 form that the API takes.
std::u16string Fixture(const char* name)
{
  return quarn::platform::Utf8ToUtf16(std::string(QUARN_FIXTURES_DIR) + "/firmware/" + name);
}

// ---- the file ---------------------------------------------------------------------------------------

TEST(FirmwareImageTest, BrokenFilesAreRefusedAsAWhole)
{
  // Most rows start from this one good record, so that the fault under test is the only thing
  // wrong with the text.
  const std::string data = HexRecord(0x2000, 0, {1, 2, 3});
  std::string badChecksum = data;
  // The record ends in CR LF, so the third character from the end is the last checksum digit. It
  // is swapped for another valid digit, which makes the sum wrong but keeps the record readable.
  badChecksum[badChecksum.size() - 3] = badChecksum[badChecksum.size() - 3] == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::string text;
    HRESULT result;
    const char16_t* error;
  } cases[] = {
      {"complete", data + "\n" + kEnd + "\x1A", S_OK, u""},
      {"no end record", data, E_FAIL, u"No End-of-File record"},
      {"cut in a record", data + data.substr(0, 12), E_FAIL, u"broken record"},
      {"checksum", badChecksum + kEnd, E_INCORRECTCHECKSUM, u"checksum"},
      {"17 bytes", HexRecord(0x2000, 0, std::vector<BYTE>(17, 0)) + kEnd, E_FAIL, u"Record too large"},
      {"no hex digit", ":01200000G0DE\r\n" + kEnd, E_FAIL, u"broken record"},
      {"text between records", data + "x" + kEnd, E_FAIL, u"outside its records"},
      {"linear address record", HexRecord(0, 4, {0, 1}) + kEnd, E_FAIL, u"Unsupported record type"},
      {"segment of one byte", HexRecord(0, 2, {1}) + kEnd, E_FAIL, u"broken record"},
      {"empty", "", E_FAIL, u"No End-of-File record"},
  };
  // The first row shows what is tolerated: an empty line between records and a 0x1A byte behind
  // the end record. The others fail for one reason each; a data record may hold 16 bytes but not
  // 17, and a segment record needs two bytes.
  for (const Case& c : cases) {
    CFirmwareImage image;
    EXPECT_EQ(image.Parse(c.text), c.result) << c.what;
    EXPECT_NE(std::u16string(image.Error()).find(c.error), std::u16string::npos) << c.what;
    // A refused file must leave no records behind, not even the good ones read before the broken
    // one, or a caller could go on to send half a file.
    if (FAILED(c.result)) {
      EXPECT_TRUE(image.Records().empty()) << c.what;
    }
  }
}

TEST(FirmwareImageTest, RecordsKnowTheirFlashAddressAndPlaceInTheFile)
{
  // The addresses sit on both edges of the flash. 0x1FF0 with 16 bytes ends at 0x1FFF, just below
  // 0x2000; 0xEFF0 with 16 bytes ends at 0xEFFF, one byte too far; with 15 bytes it ends at 0xEFFE
  // and fits.
  const std::string text = HexRecord(0x1FF0, 0, std::vector<BYTE>(16, 1)) +
                           HexRecord(0xEFF0, 0, std::vector<BYTE>(16, 2)) +
                           HexRecord(0xEFF0, 0, std::vector<BYTE>(15, 3)) + HexRecord(0, 2, {0x10, 0x00}) +
                           HexRecord(0x2000, 0, {4}) + kEnd;
  CFirmwareImage image;
  ASSERT_EQ(image.Parse(text), S_OK);
  const auto& records = image.Records();
  // The segment and end records are kept in the list as well. The count must hold before the loop
  // and the indexes below use it.
  ASSERT_EQ(records.size(), 6u);
  // Below the OS area, past the last flash byte, the last 15 bytes, behind a segment of 64 KB.
  const bool inRange[] = {false, false, true, false, false, false};
  for (std::size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(records[i].InFlashRange(), inRange[i]) << i;
  // Segment 0x1000 stands for 0x1000 * 16 = 0x10000, which is added to the record's own 0x2000.
  EXPECT_EQ(records[4].address, 0x12000u);
  EXPECT_EQ(image.FirstInFlashRange(), &records[2]);
  // A record's end is its offset in the file behind the last digit, before the two line end
  // characters; the last record's end is the size of the whole text.
  EXPECT_EQ(records[0].end, HexRecord(0x1FF0, 0, std::vector<BYTE>(16, 1)).size() - 2);
  EXPECT_EQ(records.back().end, text.size());
}

// ---- the upload -------------------------------------------------------------------------------------

class FirmwareUploadTest : public MemoryAccessTest {
protected:
  // A firmware file in the test's folder.
  std::u16string WriteFile(const char* name, const std::string& text)
  {
    const std::string path = m_dir + "/" + name;
    // Binary mode keeps the line ends as written. The temporary stream closes at the end of this
    // statement, so the file is complete before its path is handed out.
    std::ofstream(path, std::ios::binary) << text;
    return quarn::platform::Utf8ToUtf16(path);
  }

  // Runs a synchronous upload and returns its result. An empty name is passed as a null pointer,
  // and the two strings live until the call has returned.
  HRESULT Upload(const std::u16string& os, const std::u16string& application, EFlashArea area, LONG steps = 100)
  {
    CComBSTR osName(os.c_str()), applicationName(application.c_str());
    return m_memory->UploadFirmware(os.empty() ? nullptr : osName.m_str,
                                    application.empty() ? nullptr : applicationName.m_str, area, VARIANT_FALSE, steps);
  }

  // Reads a memory property that is a 16-bit number; a value of another type gives -1. Counters
  // with the top bit set come back negative, so the tests cast them to WORD before comparing.
  SHORT Property(const char16_t* name)
  {
    CComVariant value;
    EXPECT_EQ(m_memory->_GetMemoryProperty(CComBSTR(name), &value), S_OK);
    return value.vt == VT_I2 ? value.iVal : SHORT{-1};
  }

  // Sets the erase counters and makes the system area's checksum right again.
  void SetCounters(WORD os, WORD application)
  {
    SetMemory([&](quarn::sim::SimReaderMemory& m) {
      // Each counter is two bytes with the low byte first: the OS counter in bytes 13 and 14, the
      // application's in 15 and 16.
      m.eeprom[13] = static_cast<BYTE>(os);
      m.eeprom[14] = static_cast<BYTE>(os >> 8);
      m.eeprom[15] = static_cast<BYTE>(application);
      m.eeprom[16] = static_cast<BYTE>(application >> 8);
      // The 32 bytes of the system area must add up to 0 modulo 256. Byte 31 makes up the
      // difference: a sum of 0x30 over the first 31 bytes needs 0xD0. Without this step the area
      // would count as damaged and the upload would stop when it has to count an erase.
      BYTE sum = 0;
      for (int i = 0; i < 31; ++i)
        sum = static_cast<BYTE>(sum + m.eeprom[i]);
      m.eeprom[31] = static_cast<BYTE>(0x100 - sum);
    });
  }

  // The areas of the erase commands sent since the last ClearFrames.
  std::vector<BYTE> Erases()
  {
    std::vector<BYTE> areas;
    for (const auto& c : Commands())
      if (c.code == qcEraseFlashMemory)
        areas.push_back(c.payload.at(0));
    return areas;
  }
};

// The full path with two files: the reader is reset into its boot loader, takes both areas and
// runs the new firmware after another reset.
TEST_F(FirmwareUploadTest, BothFilesGoIntoTheBootLoaderAndTheReaderStartsTheNewFirmware)
{
  ClearFrames();
  ASSERT_EQ(Upload(Fixture("os.hex"), Fixture("application.hex"), faOS), S_OK);
  EXPECT_EQ(m_recorder->Finished(ptUploadingFirmware), S_OK);

  // Reset into the boot loader first, then each area erased before its records are written.
  std::vector<BYTE> codes;
  // Runs of the same command are folded into one entry, so the list shows the order of the phases
  // and not the number of records.
  for (const auto& c : Commands())
    if (codes.empty() || codes.back() != c.code)
      codes.push_back(c.code);
  ASSERT_GE(codes.size(), 4u);
  EXPECT_EQ(codes[0], qcReset);
  EXPECT_EQ(codes[1], qcActivateBootLoader);
  EXPECT_EQ(Erases(), (std::vector<BYTE>{0, 1}));
  // Because runs are folded, two write entries mean that something else came between them, as the
  // second area's erase does.
  const auto erase = std::find(codes.begin(), codes.end(), qcEraseFlashMemory);
  EXPECT_EQ(std::count(erase, codes.end(), qcWriteFlashMemory) >= 2, true);

  const auto memory = Memory();
  EXPECT_EQ(memory.erases, (std::array<int, 2>{1, 1}));
  // The simulated flash is indexed by flash address, so these are the bytes at 0x2100 to 0x2102.
  EXPECT_EQ(std::vector<BYTE>(memory.flash.begin() + 0x2100, memory.flash.begin() + 0x2103),
            (std::vector<BYTE>{0x30, 0x31, 0x32}));
  EXPECT_EQ(memory.flash[0x8000 + 0x5000], 0x5A);
  // The areas are also verified through the API, which shows that they are intact as a whole and
  // not just at the addresses looked at above.
  for (EFlashArea area : {faOS, faApplication}) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(m_memory->VerifyFlashMemory(area, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE) << area;
  }
  // One erase gives 1 in the low bits, and the top bit is set as well: 0x8001.
  EXPECT_EQ(static_cast<WORD>(Property(u"FlashEraseCounterOS")), 0x8001);
  EXPECT_EQ(static_cast<WORD>(Property(u"FlashEraseCounterCPA")), 0x8001);

  const std::vector<LONG> progress = m_recorder->Progress(ptUploadingFirmware);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  // The reader erased for a while and was polled once a second meanwhile.
  const auto events = m_recorder->Events();
  // Progress events are told from the others by their detail, the sum of the process type and the
  // progress state. The four are counted over both erases together.
  EXPECT_GE(std::count_if(events.begin(), events.end(),
                          [](const auto& e) {
                            return e.id == DISPID_OnProcessInfo &&
                                   e.Detail() == static_cast<LONG>(ptErasingFirmware) + static_cast<LONG>(sptProgress);
                          }),
            4);

  // The upload leaves the reader in its boot loader; a reset starts the new firmware.
  ESoftwareMode mode = smUnknown;
  ASSERT_EQ(m_reader->get_SoftwareMode(&mode), S_OK);
  EXPECT_EQ(mode, smBootloader);
  VARIANT_BOOL reset = VARIANT_FALSE;
  ASSERT_EQ(m_reader->Reset(VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, &reset), S_OK);
  ASSERT_EQ(m_reader->get_SoftwareMode(&mode), S_OK);
  EXPECT_EQ(mode, smApplication);
  // The versions are read after the reset, so they are those of the firmware just uploaded.
  EXPECT_EQ(Property(u"OSVersion"), 141);
  EXPECT_EQ(Property(u"ApplicationVersion"), 163);
}

// The package that quarn-simfirmware writes at build time for the simulated readers, uploaded
// the way the firmware wizards hand a package to the API: the reader runs it after a reset.
TEST_F(FirmwareUploadTest, TheSimulatedReadersPackageIsTakenAndRunByTheReader)
{
  const std::u16string package = quarn::platform::Utf8ToUtf16(QUARN_SIM_FIRMWARE);
  CFirmwareImage image;
  ASSERT_EQ(image.Load(package.c_str()), S_OK) << quarn::platform::Utf16ToUtf8(image.Error());
  // Checked on the parsed file first, so that a package with data outside the flash fails here and
  // not as a refused upload.
  EXPECT_TRUE(image.AllDataWithin(CFirmwareImage::kFlashStart, CFirmwareImage::kFlashEnd));
  // The package goes in as the first file with an empty second name, not a null one. The area
  // faFirmware lets this one file fill both the OS and the application area.
  ASSERT_EQ(m_memory->UploadFirmware(CComBSTR(package.c_str()), CComBSTR(u""), faFirmware, VARIANT_FALSE, 100), S_OK);
  EXPECT_EQ(m_recorder->Finished(ptUploadingFirmware), S_OK);
  for (EFlashArea area : {faOS, faApplication}) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(m_memory->VerifyFlashMemory(area, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE) << area;
  }
  // Says what it is in the flash.
  const auto memory = Memory();
  // These 48 bytes near the start of the OS area hold the image's own text. Its 1.90 matches the
  // version 190 expected after the reset.
  const std::string text(memory.flash.begin() + 0x2010, memory.flash.begin() + 0x2040);
  EXPECT_NE(text.find("reader simulator test image 1.90"), std::string::npos) << text;
  VARIANT_BOOL reset = VARIANT_FALSE;
  ASSERT_EQ(m_reader->Reset(VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, &reset), S_OK);
  ESoftwareMode mode = smUnknown;
  ASSERT_EQ(m_reader->get_SoftwareMode(&mode), S_OK);
  EXPECT_EQ(mode, smApplication);
  EXPECT_EQ(Property(u"OSVersion"), 190);
  EXPECT_EQ(Property(u"ApplicationVersion"), 190);
}

// Starts with the boot loader already active and with counters chosen to show the step and the
// wrap-around.
TEST_F(FirmwareUploadTest, OneFirmwareFileErasesBothAreasAndCountsEachEraseTwice)
{
  SetCounters(0x0005, 0xFFFF);
  // With the boot loader already active the upload has no need to reset the reader, which the
  // count of reset commands below confirms.
  SetReader([](quarn::sim::CSimReader& r) {
    r.Restart();
    r.bootloaderActivated = true;
  });
  m_clock.clock().SleepNs(5'000'000'000u);
  ClearFrames();
  // Earlier events are dropped so that the progress list below belongs to this upload alone.
  m_recorder->Clear();
  ASSERT_EQ(Upload(u"", Fixture("firmware.hex"), faFirmware), S_OK);
  EXPECT_EQ(Erases(), (std::vector<BYTE>{0, 1}));
  const auto commands = Commands();
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const auto& c) { return c.code == qcReset; }), 0);
  // The erase of each area adds 2 when one file covers both. 5 becomes 7 and, with the top bit
  // set, 0x8007. 0xFFFF + 2 wraps to 1 in 16 bits, which gives 0x8001.
  EXPECT_EQ(static_cast<WORD>(Property(u"FlashEraseCounterOS")), 0x8007);
  EXPECT_EQ(static_cast<WORD>(Property(u"FlashEraseCounterCPA")), 0x8001);
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Counting changes bytes of the system area, so the upload has to renew that area's checksum
  // too.
  EXPECT_EQ(m_memory->get_IsSystemAreaChecksumOk(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);

  // One pass over one file: every percentage once, rising, up to 100.
  const std::vector<LONG> progress = m_recorder->Progress(ptUploadingFirmware);
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // Sorted and without equal neighbours together mean that the values rise strictly.
  EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end());
  EXPECT_EQ(progress.back(), 100);
}

TEST_F(FirmwareUploadTest, BadFilesAreRefusedBeforeTheReaderHearsAnything)
{
  // A good OS file. It is refused as an application, passes in front of the broken application
  // file, and is uploaded alone at the end.
  const std::u16string osData = WriteFile("os-data.hex", HexRecord(0x2000, 0, {1, 2}) + kEnd);
  std::string corrupt = HexRecord(0x2000, 0, {1, 2});
  // Character 10 is the second digit of the first data byte. It turns 01 into 0F while the
  // checksum stays as it was.
  corrupt[10] = 'F';
  struct Case {
    const char* what;
    std::u16string os, application;
    EFlashArea area;
    HRESULT result;
    const char16_t* error;
  } cases[] = {
      {"no file", u"", u"", faOS, E_INVALIDARG, u"Both the OS and Application filenames are empty"},
      {"application file as OS", Fixture("application.hex"), u"", faOS, E_INVALIDARG, u"incorrect file specified"},
      {"OS file as application", u"", osData, faApplication, E_INVALIDARG, u"incorrect file specified"},
      {"missing", WriteFile("x", "") + u"-missing", u"", faOS, E_FILENOTFOUND, u"cannot be found"},
      {"a folder", quarn::platform::Utf8ToUtf16(m_dir), u"", faOS, E_FAIL, u"cannot be opened"},
      {"truncated", WriteFile("cut.hex", HexRecord(0x2000, 0, {1, 2})), u"", faOS, E_FAIL, u"No End-of-File"},
      {"corrupt", WriteFile("bad.hex", corrupt + kEnd), u"", faOS, E_INCORRECTCHECKSUM, u"checksum"},
      {"record of 17 bytes", WriteFile("big.hex", HexRecord(0x2000, 0, std::vector<BYTE>(17, 0)) + kEnd), u"",
       faFirmware, E_FAIL, u"Record too large"},
      {"broken application after a good OS file", osData, WriteFile("cut2.hex", HexRecord(0x8000, 0, {1})), faOS,
       E_FAIL, u"No End-of-File"},
  };
  for (const Case& c : cases) {
    ClearFrames();
    // Picks out the one row by the start of its name. There the OS file is good and is uploaded
    // before the second file is read, so frames on the bus are expected and the check for silence
    // is left out.
    const bool osPasses = std::string(c.what).rfind("broken application", 0) == 0;
    EXPECT_EQ(Upload(c.os, c.application, c.area), c.result) << c.what;
    EXPECT_NE(ErrorText().find(c.error), std::u16string::npos) << c.what;
    if (!osPasses) {
      EXPECT_EQ(FramesOnBus(0), 0u) << c.what;
    }
  }
  // The OS pass ran before the broken application file was found; its area was erased once.
  EXPECT_EQ(Memory().erases, (std::array<int, 2>{1, 0}));
  // Nothing stays loaded: the next upload runs.
  EXPECT_EQ(Upload(osData, u"", faOS), S_OK);
}

TEST_F(FirmwareUploadTest, DataOutsideTheAreaIsRefusedBeforeTheReaderIsTouched)
{
  // Fills 0xEFF0 to 0xEFFE, up to the last byte of the flash. Rows that include it hold some valid
  // data and must be refused all the same.
  const std::string last15 = HexRecord(0xEFF0, 0, std::vector<BYTE>(15, 0x33));
  struct Case {
    const char* what;
    std::string text;
    EFlashArea area;
  } cases[] = {
      {"no data at all", kEnd, faApplication},
      {"below the flash", HexRecord(0x1FF0, 0, std::vector<BYTE>(16, 0x11)) + last15 + kEnd, faApplication},
      {"past the last flash byte", last15 + HexRecord(0xEFF0, 0, std::vector<BYTE>(16, 0x22)) + kEnd, faApplication},
      {"moved out by a segment",
       HexRecord(0x2000, 0, {1}) + HexRecord(0, 2, {0x10, 0x00}) + HexRecord(0x2010, 0, {2}) + kEnd, faOS},
      {"an OS file reaching into the application", HexRecord(0x7FF8, 0, std::vector<BYTE>(16, 0x44)) + kEnd, faOS},
      {"application data behind OS data", HexRecord(0x2000, 0, {1}) + HexRecord(0x8000, 0, {2}) + kEnd, faOS},
  };
  // The rows cover both ends of the flash and the border at 0x8000: 16 bytes from 0x7FF8 end at
  // 0x8007, eight bytes inside the application. Behind segment 0x1000 the address 0x2010 becomes
  // 0x12010.
  for (const Case& c : cases) {
    const std::u16string file = WriteFile("outside.hex", c.text);
    ClearFrames();
    // The area decides in which of the two places the file is passed.
    EXPECT_EQ(c.area == faOS ? Upload(file, u"", faOS) : Upload(u"", file, faApplication), E_INVALIDARG) << c.what;
    EXPECT_EQ(FramesOnBus(0), 0u) << c.what;
  }
  // Checked once behind the loop, as the counts would keep an erase from any of the rows.
  EXPECT_EQ(Memory().erases, (std::array<int, 2>{0, 0}));

  // The last 15 bytes of the flash are the application's.
  ClearFrames();
  ASSERT_EQ(Upload(u"", WriteFile("last.hex", last15 + kEnd), faApplication), S_OK);
  EXPECT_EQ(Erases(), std::vector<BYTE>{1});
  const auto memory = Memory();
  // The end of the range is exclusive, so this covers the 15 bytes up to 0xEFFE.
  EXPECT_EQ(std::vector<BYTE>(memory.flash.begin() + 0xEFF0, memory.flash.begin() + 0xEFFF),
            std::vector<BYTE>(15, 0x33));
}

// The boot loader is active from the start, so erase commands are the only ones expected on the
// bus.
TEST_F(FirmwareUploadTest, RefusedEraseStopsTheUploadAndCountsNothing)
{
  SetReader([](quarn::sim::CSimReader& r) {
    r.Restart();
    r.bootloaderActivated = true;
  });
  m_clock.clock().SleepNs(5'000'000'000u);
  // The reader answers with result 6, which the upload must hand on as E_GENERALERROR6. The fault
  // stays in place until ClearFaults, so the repeated command meets it as well.
  quarn::sim::SimFault refuse;
  refuse.kind = quarn::sim::SimFault::Result;
  refuse.count = -1;
  refuse.result = 0x06;
  SetReader([](quarn::sim::CSimReader& r) { r.memory.Fill(r); });
  ClearFrames();
  m_bus.InjectFault(5, refuse);
  EXPECT_EQ(Upload(Fixture("os.hex"), u"", faOS), E_GENERALERROR6);
  // Taken out before the counter is read at the end, since that read needs a reader that answers
  // normally.
  m_bus.ClearFaults();
  EXPECT_NE(ErrorText().find(u"Error while erasing Flash memory area"), std::u16string::npos);
  EXPECT_EQ(m_recorder->Finished(ptUploadingFirmware), E_GENERALERROR6);
  // Sent twice, the second time with the long time-out; nothing written, nothing counted.
  const auto commands = Commands(2, true);
  EXPECT_GE(commands.size(), 2u);
  for (const auto& c : commands)
    EXPECT_EQ(c.code, qcEraseFlashMemory);
  m_clock.clock().SleepNs(5'000'000'000u);  // the simulated reader finishes what it was told
  // The counter may only move after an erase that succeeded.
  EXPECT_EQ(Property(u"FlashEraseCounterOS"), 0);
}

TEST_F(FirmwareUploadTest, AnEraseStillBusyAfterItsWholeWaitStopsTheUpload)
{
  // An erase of 45 seconds takes longer than the upload is willing to poll, so the wait ends with
  // the time-out.
  SetReader([](quarn::sim::CSimReader& r) { r.memory.eraseMs = 45000; });
  EXPECT_EQ(Upload(Fixture("os.hex"), u"", faOS), E_TIMEOUT);
  EXPECT_NE(ErrorText().find(u"Error while erasing Flash memory area"), std::u16string::npos);
  EXPECT_EQ(m_recorder->Finished(ptUploadingFirmware), E_TIMEOUT);
  for (const auto& c : Commands())
    EXPECT_NE(c.code, qcWriteFlashMemory) << "nothing is written into an area not known to be erased";
}

// The erase itself succeeds here; what fails is counting it afterwards, and that stops the upload
// before any record is written.
TEST_F(FirmwareUploadTest, BlankSystemAreaStopsTheUploadAfterTheErase)
{
  // 32 bytes of 0xFF add up to 8160, which is 0xE0 modulo 256 and not 0, so the system area's
  // checksum is wrong.
  SetMemory([](quarn::sim::SimReaderMemory& m) { std::fill(m.eeprom.begin(), m.eeprom.begin() + 32, BYTE{0xFF}); });
  EXPECT_EQ(Upload(Fixture("os.hex"), u"", faOS), E_INCORRECTCHECKSUM);
  EXPECT_NE(ErrorText().find(u"Error while erasing Flash memory area"), std::u16string::npos);
  EXPECT_EQ(m_recorder->Finished(ptUploadingFirmware), E_INCORRECTCHECKSUM);
  const auto memory = Memory();
  EXPECT_EQ(memory.erases, (std::array<int, 2>{1, 0}));
  EXPECT_TRUE(std::all_of(memory.eeprom.begin(), memory.eeprom.begin() + 32, [](BYTE b) { return b == 0xFF; }));
  // The area was erased but got no new contents, so it is not intact. The system area above stays
  // blank, because no counter is written over contents that failed their check.
  EXPECT_FALSE(memory.AreaIntact(0));
}

TEST_F(FirmwareUploadTest, SecondUploadIsRefusedWhileAFileIsLoaded)
{
  // A second upload starts from the sink while the first one erases its area.
  HRESULT nested = S_OK;
  // Limits the test to one nested attempt, even if the start event should come again.
  bool tried = false;
  std::u16string nestedError;
  m_recorder->onEvent = [&](const quarn::test::Event& e) {
    // The start of the erase is a moment when the first file is surely loaded and its upload is
    // not yet done.
    if (e.id == DISPID_OnProcessInfo && e.Detail() == static_cast<LONG>(ptErasingFirmware) + sptStarted && !tried) {
      tried = true;
      nested = Upload(Fixture("application.hex"), u"", faFirmware);
      // The error text is read at once, while it still belongs to the nested call and before the
      // outer upload goes on.
      nestedError = ErrorText();
    }
  };
  EXPECT_EQ(Upload(Fixture("os.hex"), u"", faOS), S_OK);
  // The callback refers to local variables of this test, so it must be gone before they are.
  m_recorder->onEvent = nullptr;
  EXPECT_EQ(nested, E_GENERALERROR);
  EXPECT_NE(nestedError.find(u"already busy uploading"), std::u16string::npos);
  // The refused upload had application data, yet area 1 was not erased, and the first upload
  // finished undisturbed.
  EXPECT_EQ(Memory().erases, (std::array<int, 2>{1, 0}));
}

// UploadFirmware returns S_OK as soon as the work has been started; the result of the upload
// itself arrives with the finish event.
TEST_F(FirmwareUploadTest, AsynchronousUploadRunsInItsSlotOneAtATime)
{
  CComBSTR os(Fixture("os.hex").c_str());
  ASSERT_EQ(m_memory->UploadFirmware(os, nullptr, faOS, VARIANT_TRUE, 10), S_OK);
  // The slot is still taken by the first upload, so a second request is turned down instead of
  // being queued.
  EXPECT_EQ(m_memory->UploadFirmware(os, nullptr, faOS, VARIANT_TRUE, 10), E_UNEXPECTED);
  ASSERT_TRUE(WaitUntil([&] {
    // Starts as busy, so a status call that leaves the variable alone keeps the wait going and
    // does not end it too early.
    ECollectingStatus status = csBusy;
    m_memory->get_IsUploading(&status);
    return status == csNotCollected;
  }));
  EXPECT_EQ(m_recorder->Finished(ptUploadingFirmware), S_OK);
  EXPECT_EQ(Memory().erases, (std::array<int, 2>{1, 0}));
}

}  // namespace
