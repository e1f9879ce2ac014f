/*
 * Builds reader messages, encodes them and compares the frames with expected bytes or lengths. A
 * command frame is address, frame type 0x0B, a length byte, the command code, the payload and a
 * checksum; the length counts code and payload, and a wanted reply sets bit 0x80 of the code. The
 * Encode helper sets address and reply flag before encoding, and turns a failure into an empty
 * vector, which the refusal table relies on. The later tests cover buffer size, repeated encoding
 * and the codes for line settings.
 */
#include "QR9Message.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Address and reply flag are not constructor arguments, so they are set here before each encoding.
// The defaults are address 1 with a reply wanted.
Bytes Encode(CQR9Message& message, BYTE address = 1, bool reply = true)
{
  message.SetAddress(address);
  message.SetReplyWanted(reply);
  BYTE buffer[QR9_FRAME_BUFFER_SIZE] = {};
  const int n = message.Encode(buffer, sizeof buffer);
  // A negative count means that the message refused to encode. No valid frame is empty, so an
  // empty result is unambiguous.
  if (n < 0)
    return {};
  return Bytes(buffer, buffer + n);
}

// The frame bytes followed by their checksum (0xFF XOR every byte).
Bytes WithChecksum(Bytes frame)
{
  // For the poll of 5, 0xFF ^ 0x05 is 0xFA, and 0xFA ^ 0x0C gives 0xF6. This repeats the rule
  // independently of the encoder, and the three frames written out in full below pin both to
  // literal bytes.
  BYTE sum = 0xFF;
  for (BYTE b : frame)
    sum ^= b;
  frame.push_back(sum);
  return frame;
}

// Joins a fixed head to a run of text or zero padding that would be tedious to write out. The
// first argument is a copy, so the caller's vector stays unchanged.
Bytes Concat(Bytes a, const Bytes& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct FrameCase {
  const char* name;
  // Encoding is deferred until the loop runs the case, so that a failure is reported under the
  // name of its case.
  std::function<Bytes()> encode;
  Bytes expected;
};

// Shorter than the data block of a memory write: the WriteFlashMemory frame has a block of 16
// bytes, these three and then 13 zeros. Its length byte is 20, for code, count, two address bytes
// and 16 data bytes.
const BYTE kData3[] = {0xAA, 0xBB, 0xCC};

TEST(QR9Message, FramesByteForByte)
{
  // Byte order differs by field: memory addresses go most significant byte first (0x1234 as 12
  // 34), while PINs, card IDs and times go least significant first (1234 is 0x04D2, sent as D2
  // 04). Poll, presence and settings frames have their own frame type and no length byte. In the
  // settings frames 5000 appears as E2 04, which is 0x04E2 or 1250, a quarter of it.
  const std::vector<FrameCase> cases = {
      // Worked examples with their checksums written out.
      {"DoorAction to 5 with reply", [] { CQR9MessageDoorAction m(0); return Encode(m, 5); },
       {0x05, 0x0B, 0x02, 0xB4, 0x00, 0x47}},
      {"Poll of 5", [] { CQR9MessagePoll m; return Encode(m, 5); }, {0x05, 0x0C, 0xF6}},
      {"ReportPresence to 5", [] { CQR9MessageReportPresence m; return Encode(m, 5); },
       {0x05, 0x02, 0x0C, 0xF4}},
      // Payload layouts.
      {"Logon installer PIN 1234", [] { CQR9MessageLogon m(2, 1234); return Encode(m); },
       WithChecksum({0x01, 0x0B, 0x07, 0x80, 0x00, 0x01, 0xD2, 0x04, 0x00, 0x00})},
      {"Logon user PIN 1234", [] { CQR9MessageLogon m(1, 1234); return Encode(m); },
       WithChecksum({0x01, 0x0B, 0x07, 0x80, 0x00, 0x00, 0xD2, 0x04, 0x00, 0x00})},
      {"Logoff installer", [] { CQR9MessageLogoff m(2); return Encode(m); },
       WithChecksum({0x01, 0x0B, 0x07, 0x80, 0x01, 0x02, 0, 0, 0, 0})},
      {"Reset without reply bit", [] { CQR9MessageReset m; return Encode(m, 1, false); },
       WithChecksum({0x01, 0x0B, 0x01, 0x01})},
      {"GetQR9Name", [] { CQR9MessageGetQR9Name m; return Encode(m); },
       WithChecksum({0x01, 0x0B, 0x01, 0xA0})},
      {"ReadProcessorMemory 16 at 0x1234", [] { CQR9MessageReadProcessorMemory m(16, 0x1234); return Encode(m); },
       WithChecksum({0x01, 0x0B, 0x04, 0x83, 0x10, 0x12, 0x34})},
      {"WriteFlashMemory 3 bytes", [] { CQR9MessageWriteFlashMemory m(3, 0x0100, kData3); return Encode(m); },
       WithChecksum(Concat({0x01, 0x0B, 20, 0x89, 0x03, 0x01, 0x00, 0xAA, 0xBB, 0xCC}, Bytes(13, 0)))},
      {"SetRFIDInterfaceMode type 2 transmit-int-clock",
       [] { CQR9MessageSetRFIDInterfaceMode m(2, 0x0201); return Encode(m); },
       WithChecksum({0x01, 0x0B, 0x04, 0x8D, 0x02, 0x02, 0x01})},
      {"DeleteUser card ID least significant first",
       [] { CQR9MessageDeleteUser m(0x0A0B0C0D0ELL, 1); return Encode(m, 1, false); },
       WithChecksum({0x01, 0x0B, 0x08, 0x16, 0x00, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x01})},
      {"TransmitIDs", [] { CQR9MessageTransmitIDs m(0x0102030405LL, 9, 0x0102); return Encode(m); },
       WithChecksum({0x01, 0x0B, 0x0A, 0x8E, 0x00, 0x05, 0x04, 0x03, 0x02, 0x01, 0x09, 0x02, 0x01})},
      {"SetValidPeriod level/type byte",
       [] { CQR9MessageSetValidPeriod m(5, 3, 1, 0x11223344, 0x55667788); return Encode(m); },
       WithChecksum({0x01, 0x0B, 0x10, 0xAC, 0x00, 0x05, 0, 0, 0, 0, 0x31, 0x44, 0x33, 0x22, 0x11, 0x88,
                     0x77, 0x66, 0x55})},
      {"SetNVP string AB in 4 bytes",
       [] { CQR9MessageSetNVP m(38, QR9_NVP_STRING, 4, 0, u"AB"); return Encode(m); },
       WithChecksum({0x01, 0x0B, 0x06, 0x9D, 0x26, 0x41, 0x42, 0x00, 0x00})},
      {"SetNVP number 0x1234 in 2 bytes", [] { CQR9MessageSetNVP m(10, 0, 2, 0x1234, nullptr); return Encode(m); },
       WithChecksum({0x01, 0x0B, 0x04, 0x9D, 0x0A, 0x34, 0x12})},
      {"SetNVP number in 6 bytes", [] { CQR9MessageSetNVP m(10, 0, 6, 0x01020304, nullptr); return Encode(m); },
       WithChecksum({0x01, 0x0B, 0x08, 0x9D, 0x0A, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00})},
      {"AddUser ID and PIN 1234",
       [] { CQR9MessageAddUser m(0x0102030405LL, 1, 2, 1234, nullptr, QR9_UC_ID | QR9_UC_PINCODE, 0x13);
            // No reply is wanted, so the code stays 0x15 without bit 0x80. The arguments 1 and 2
            // share the byte 0x21, the second in the high half. The last two bytes read least
            // significant first as 0x134B, which is 1234 * 4 + 3.
            return Encode(m, 1, false); },
       WithChecksum({0x01, 0x0B, 0x0A, 0x15, 0x03, 0x05, 0x04, 0x03, 0x02, 0x01, 0x21, 0x4B, 0x13})},
      {"AddUser name only",
       [] { CQR9MessageAddUser m(7, 0, 0, 0, "Ann", QR9_UC_NAME, 0); return Encode(m, 1, false); },
       WithChecksum({0x01, 0x0B, 0x05, 0x15, 0x03, 'A', 'n', 'n'})},
      {"SetOutputStatus relay only", [] { CQR9MessageSetOutputStatus m(4, 9, 9, 1, 9); return Encode(m); },
       WithChecksum({0x01, 0x0B, 0x03, 0x9B, 0x04, 0x01})},
      {"GetUserGroup by ID", [] { CQR9MessageGetUserGroup m(1, 5); return Encode(m); },
       WithChecksum({0x01, 0x0B, 0x03, 0xB0, 0x01, 0x05})},
      {"GetUserGroup first", [] { CQR9MessageGetUserGroup m(0, 5); return Encode(m); },
       WithChecksum({0x01, 0x0B, 0x02, 0xB0, 0x00})},
      {"SearchEventAdvanced by name",
       [] { CQR9MessageSearchEventAdvanced m(0x08, 1, 2, 0x01020304, "Bo", 99, 1); return Encode(m, 1, false); },
       WithChecksum({0x01, 0x0B, 0x0B, 0x22, 0x08, 0x01, 0x02, 0x04, 0x03, 0x02, 0x01, 0x02, 'B', 'o'})},
      {"SearchEventAdvanced by card",
       [] { CQR9MessageSearchEventAdvanced m(0x00, 1, 2, 0, "Bo", 0x0102030405LL, 4); return Encode(m, 1, false); },
       WithChecksum({0x01, 0x0B, 0x0E, 0x22, 0x00, 0x01, 0x02, 0, 0, 0, 0, 0x05, 0x04, 0x03, 0x02, 0x01, 0x04})},
      {"SearchUserAdvanced by level range",
       [] { CQR9MessageSearchUserAdvanced m(0x04, "x", 1, 6, 0, 0); return Encode(m, 1, false); },
       WithChecksum({0x01, 0x0B, 0x04, 0x24, 0x04, 0x01, 0x06})},
      {"CreateTimeScheme day record",
       [] { CQR9MessageCreateTimeScheme m(3, 1, 480, 720, 0x0100, 0x0200, 0, 1439); return Encode(m); },
       WithChecksum({0x01, 0x0B, 0x10, 0xB1, 0x00, 0x03, 0x01, 0xE0, 0x01, 0xD0, 0x02, 0x00, 0x01, 0x00, 0x02,
                     0x00, 0x00, 0x9F, 0x05})},
      {"CreateUserGroup description cut to 21",
       [] { CQR9MessageCreateUserGroup m(2, 1, 3, 0x0A0B0C0D, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"); return Encode(m); },
       WithChecksum(Concat({0x01, 0x0B, 30, 0xAE, 0x00, 0x02, 0x01, 0x03, 0x0D, 0x0C, 0x0B, 0x0A},
                           Bytes{'A','B','C','D','E','F','G','H','I','J','K','L','M','N','O','P','Q','R','S','T','U'}))},
      {"WriteHoliday short description padded to 25",
       [] { CQR9MessageWriteHoliday m(1, 2, "Christmas!"); return Encode(m); },
       WithChecksum(Concat(Concat({0x01, 0x0B, 34, 0xAA, 1, 0, 0, 0, 2, 0, 0, 0},
                                  Bytes{'C','h','r','i','s','t','m','a','s','!'}), Bytes(15, 0)))},
      {"ChangeSettings 9600 8N2", [] { CQR9MessageChangeSettings m(9600, 8, 0, 2, 5000); return Encode(m, 1, false); },
       WithChecksum({0x01, 0x0D, 0x3A, 0x0C, 0xE2, 0x04})},
      {"ChangeSettings 57600 7E1", [] { CQR9MessageChangeSettings m(57600, 7, 2, 0, 5000); return Encode(m, 1, false); },
       WithChecksum({0x01, 0x0D, 0x12, 0x30, 0xE2, 0x04})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.encode(), c.expected);
  }
}

// Each limit is tested on both sides where a valid neighbour exists. A cut name or card ID would
// still form a valid frame but address something else, so encoding has to fail as a whole.
TEST(QR9Message, RefusesWhatDoesNotFitInsteadOfCutting)
{
  // The lambdas capture these by reference and pass pointers into them, so they must outlive the
  // case table.
  const std::string name39(39, 'n'), name40(40, 'n'), holiday30(30, 'h'), holiday31(31, 'h');
  const BYTE data20[20] = {};
  const struct {
    const char* name;
    std::function<Bytes()> encode;
    int length;  // 0: must fail
  } cases[] = {
      {"SetNVP 253 value bytes fill a frame",
       [] {
         // Code, parameter number and 253 value bytes make 255, the most a length byte can hold.
         // Address, frame type, the length byte itself and the checksum bring the frame to 259.
         CQR9MessageSetNVP m(1, 0, 253, 1, nullptr);
         return Encode(m);
       },
       259},
      {"SetNVP 254 value bytes overflow the length byte",
       [] {
         // One more value byte makes the length 256, which would wrap to 0 in a single byte.
         CQR9MessageSetNVP m(1, 0, 254, 1, nullptr);
         return Encode(m);
       },
       0},
      {"SetNVP string of 300",
       [] {
         CQR9MessageSetNVP m(1, 2, 300, 0, u"x");
         return Encode(m);
       },
       0},
      {"AddUser name of 39",
       [&] {
         // Three header bytes, the code, one flag byte, 39 characters and the checksum make 45.
         // The name is sent without a terminator.
         CQR9MessageAddUser m(1, 0, 0, 0, name39.c_str(), QR9_UC_NAME, 0);
         return Encode(m);
       },
       45},
      {"AddUser name of 40",
       [&] {
         CQR9MessageAddUser m(1, 0, 0, 0, name40.c_str(), QR9_UC_NAME, 0);
         return Encode(m);
       },
       0},
      {"SearchUserAdvanced name of 40",
       [&] {
         CQR9MessageSearchUserAdvanced m(0x02, name40.c_str(), 0, 0, 0, 0);
         return Encode(m);
       },
       0},
      {"SearchEventAdvanced name of 40",
       [&] {
         CQR9MessageSearchEventAdvanced m(0x08, 0, 0, 0, name40.c_str(), 0, 0);
         return Encode(m);
       },
       0},
      {"WriteHoliday description of 30",
       [&] {
         // Twelve bytes up to the description, 30 characters and the checksum make 43. Short
         // descriptions are padded to 25, but longer ones up to 30 are sent at their own length.
         CQR9MessageWriteHoliday m(1, 2, holiday30.c_str());
         return Encode(m);
       },
       43},
      {"WriteHoliday description of 31",
       [&] {
         // Unlike the user group description, which is cut to 21 characters, a holiday description
         // that is too long is refused.
         CQR9MessageWriteHoliday m(1, 2, holiday31.c_str());
         return Encode(m);
       },
       0},
      {"card ID of 40 bits",
       [] {
         // The largest ID that fits the five card ID bytes, all of them 0xFF.
         CQR9MessageDeleteUser m((1LL << 40) - 1, 0);
         return Encode(m);
       },
       12},
      {"card ID beyond 40 bits",
       [] {
         // Needs a sixth byte. Its low five bytes are zero, so cutting it would yield card ID 0.
         CQR9MessageDeleteUser m(1LL << 40, 0);
         return Encode(m);
       },
       0},
      {"negative card ID",
       [] {
         // The low five bytes of -1 are all 0xFF, so without a sign check it would look like the
         // largest valid ID.
         CQR9MessageSearchUserByID m(-1, 0);
         return Encode(m);
       },
       0},
      {"AddUser card ID beyond 40 bits",
       [] {
         // AddUser places its card ID only when the flags ask for it, so the range check is tried
         // here with QR9_UC_ID set.
         CQR9MessageAddUser m(1LL << 41, 0, 0, 0, nullptr, QR9_UC_ID, 0);
         return Encode(m);
       },
       0},
      {"WriteMemory of 17 bytes",
       [&] {
         // One byte more than the 16-byte block. The source array has 20 bytes, so the count alone
         // is what makes this invalid.
         CQR9MessageWriteSerialEEPROM m(17, 0, data20);
         return Encode(m);
       },
       0},
      {"EmulateRPGKeys of 20 keys",
       [&] {
         CQR9MessageEmulateRPGKeys m(20, data20);
         return Encode(m);
       },
       0},
      {"CreateTimeScheme day 7",
       [] {
         CQR9MessageCreateTimeScheme m(1, 7, 0, 0, 0, 0, 0, 0);
         return Encode(m);
       },
       0},
      {"ChangeSettings 115200",
       [] {
         // The reader has no code for this speed, so there is nothing to put into the frame.
         CQR9MessageChangeSettings m(115200, 8, 0, 2, 5000);
         return Encode(m);
       },
       0},
      {"ChangeSettings 8E1",
       [] {
         // Parity is accepted with 7 data bits only; the same parity in 7E1 encodes in the table
         // above.
         CQR9MessageChangeSettings m(9600, 8, 2, 0, 5000);
         return Encode(m);
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The helper returns an empty vector on failure, so the length 0 in the table matches a
    // refusal.
    EXPECT_EQ(static_cast<int>(c.encode().size()), c.length);
  }
}

TEST(QR9Message, TooSmallBufferIsLeftUntouched)
{
  CQR9MessageDoorAction m(0);
  // Exactly the size of a door action frame: three header bytes, code, one payload byte and
  // checksum.
  BYTE buffer[6];
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  // One byte short. The size must be checked before the first write, or the marker bytes would be
  // partly overwritten.
  EXPECT_EQ(m.Encode(buffer, 5), -1);
  for (BYTE b : buffer)
    EXPECT_EQ(b, 0xEE);
  EXPECT_EQ(m.Encode(nullptr, 6), -1);
  // The refusals above must leave the message usable, and a buffer of exactly the frame size is
  // enough.
  EXPECT_EQ(m.Encode(buffer, 6), 6);
}

TEST(QR9Message, ReencodingFollowsAddressAndReplyFlag)
{
  CQR9MessageGetNVP m(46);
  const Bytes first = Encode(m, 5, true);
  // A second encoding must start afresh; payload or checksum carried over from the first would
  // change the bytes.
  EXPECT_EQ(Encode(m, 5, true), first);
  const Bytes other = Encode(m, 9, false);
  // The same object now takes the new address, drops bit 0x80 from the code and gets a new
  // checksum.
  EXPECT_EQ(other, WithChecksum({0x09, 0x0B, 0x03, 0x1C, 46, 0x00}));
}

TEST(QR9Message, ReaderCodesForLineSettings)
{
  const struct {
    LONG baud;
    HRESULT hr;
    BYTE code;
  } bauds[] = {{9600, S_OK, 0x3A},           {19200, S_OK, 0x2A},        {38400, S_OK, 0x1A},    {57600, S_OK, 0x12},
               {115200, E_INVALIDARG, 0x77}, {4800, E_INVALIDARG, 0x77}, {0, E_INVALIDARG, 0x77}};
  for (const auto& c : bauds) {
    // A marker that no valid code in the table equals. The refused rows expect it back, which
    // proves that the output is not written on failure.
    BYTE code = 0x77;
    EXPECT_EQ(QR9BaudCode(c.baud, &code), c.hr) << c.baud;
    EXPECT_EQ(code, c.code) << c.baud;
  }
  // Stop bits are the port's codes: 0 one, 1 one and a half, 2 two.
  const struct {
    BYTE data, parity, stop;
    HRESULT hr;
    BYTE code;
  } frames[] = {{8, 0, 0, S_OK, 0x08},         {8, 0, 2, S_OK, 0x0C},         {7, 0, 0, S_OK, 0x00},
                {7, 1, 0, S_OK, 0x20},         {7, 2, 0, S_OK, 0x30},         {8, 2, 0, E_INVALIDARG, 0x77},
                {8, 0, 1, E_INVALIDARG, 0x77}, {5, 0, 0, E_INVALIDARG, 0x77}, {7, 3, 0, E_INVALIDARG, 0x77}};
  // The code is a sum of parts: 0x08 for 8 data bits, 0x04 for two stop bits, 0x20 for parity 1
  // and 0x30 for parity 2. So 8 data bits with two stop bits give 0x0C, and 7 data bits with
  // parity 2 give 0x30.
  for (const auto& c : frames) {
    BYTE code = 0x77;
    EXPECT_EQ(QR9CharacterFrameCode(c.data, c.parity, c.stop, &code), c.hr);
    EXPECT_EQ(code, c.code);
  }
  // IsValid gives the reason as an HRESULT without encoding, where Encode only reports -1.
  EXPECT_EQ(CQR9MessageChangeSettings(115200, 8, 0, 2, 5000).IsValid(), E_INVALIDARG);
  EXPECT_EQ(CQR9MessageChangeSettings(19200, 8, 0, 0, 5000).IsValid(), S_OK);
}

}  // namespace
