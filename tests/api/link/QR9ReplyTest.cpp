/*
 * Exercises CQR9Reply with hand-built frames: Assign checks a frame's shape and checksum, and the
 * accessors then read from the frame it took. The frames pass through a helper that appends the
 * checksum, so a test writes just the bytes it is about and spoils one deliberately for a failing
 * case. The first two tests reuse one reply object, so each Assign has to replace what the
 * previous frame left.
 */
#include "QR9Reply.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<BYTE> ReplyWithChecksum(std::vector<BYTE> frame)
{
  // The running XOR starts at 0xFF: {0x07, 0x42} gives 0xFF ^ 0x07 = 0xF8, then 0xF8 ^ 0x42 =
  // 0xBA, and the frame becomes 07 42 BA.
  BYTE sum = 0xFF;
  for (BYTE b : frame)
    sum ^= b;
  frame.push_back(sum);
  return frame;
}

TEST(QR9Reply, TakesWellFormedFramesOfEveryType)
{
  // [address][0xFB][n][command][result][data][checksum]
  const auto data = ReplyWithChecksum({0x05, 0xFB, 0x06, 0xA1, 0x00, 0x78, 0x56, 0x34, 0x12});
  CQR9Reply reply;
  ASSERT_EQ(reply.Assign(data.data(), data.size()), S_OK);
  EXPECT_TRUE(reply.IsDataAnswer());
  EXPECT_EQ(reply.Address(), 0x05);
  EXPECT_EQ(reply.Result(), S_OK);
  DWORD serial = 0;
  ASSERT_TRUE(reply.GetU32LE(CQR9Reply::kDataIndex, &serial));
  EXPECT_EQ(serial, 0x12345678u);
  EXPECT_EQ(reply.DataLength(), 4u);
  EXPECT_EQ(reply.Data()[0], 0x78);
  // The checksum is not data: a read that would reach it fails and leaves the value.
  EXPECT_FALSE(reply.GetU32LE(6, &serial));
  // The frame has ten bytes, so a four-byte read at offset 6 would need byte 9, the checksum.
  EXPECT_EQ(serial, 0x12345678u);

  // Byte 4 is 0x8E here, but this is not an 0xFB data answer, so Result does not take it for a
  // result byte and stays S_OK.
  const auto presence = ReplyWithChecksum({0x07, 0xFD, 14, 0x01, 0x8E});
  ASSERT_EQ(reply.Assign(presence.data(), presence.size()), S_OK);
  BYTE mode = 0;
  EXPECT_TRUE(reply.GetByte(2, &mode));
  EXPECT_EQ(mode, 14);
  EXPECT_EQ(reply.Result(), S_OK);

  const auto fc = ReplyWithChecksum({0x07, 0xFC, 1, 2, 3, 4});
  EXPECT_EQ(reply.Assign(fc.data(), fc.size()), S_OK);
  const auto other = ReplyWithChecksum({0x07, 0x42});
  EXPECT_EQ(reply.Assign(other.data(), other.size()), S_OK);
  // A data answer too short for a result byte counts as result 0 and carries no data.
  for (const auto& frame : {ReplyWithChecksum({0x07, 0xFB, 0x00}), ReplyWithChecksum({0x07, 0xFB, 0x01, 0xFF})}) {
    ASSERT_EQ(reply.Assign(frame.data(), frame.size()), S_OK);
    EXPECT_EQ(reply.Result(), S_OK);
    EXPECT_EQ(reply.DataLength(), 0u);
    EXPECT_EQ(reply.Data(), nullptr);
  }
}

TEST(QR9Reply, BrokenFramesAreErrorsNeverData)
{
  CQR9Reply reply;
  auto bad = ReplyWithChecksum({0x05, 0xFB, 0x02, 0xA1, 0x00});
  bad.back() ^= 0x01;
  EXPECT_EQ(reply.Assign(bad.data(), bad.size()), static_cast<HRESULT>(0x800402F0u));
  EXPECT_FALSE(reply.IsValid());
  // The length byte says 2 but three bytes stand before the checksum; the next frame claims 4 and
  // has 2. Both checksums are right, so the length alone must cause the refusal.
  const auto longer = ReplyWithChecksum({0x05, 0xFB, 0x02, 0xA1, 0x00, 0x00});
  EXPECT_EQ(reply.Assign(longer.data(), longer.size()), E_FAIL);
  const auto shorter = ReplyWithChecksum({0x05, 0xFB, 0x04, 0xA1, 0x00});
  EXPECT_EQ(reply.Assign(shorter.data(), shorter.size()), E_FAIL);
  EXPECT_EQ(reply.Assign(shorter.data(), 2), E_FAIL);
  EXPECT_EQ(reply.Assign(nullptr, 3), E_FAIL);
  BYTE value = 0x77;
  EXPECT_FALSE(reply.GetByte(0, &value));
  EXPECT_EQ(value, 0x77);
}

TEST(QR9Reply, ResultBytes)
{
  // 0x00 is success and 0xFF maps to a success code, 0x000402FF. The other bytes listed become
  // 0x80040200 plus the byte, such as 0x42 to 0x80040242.
  const struct {
    BYTE r;
    DWORD hr;
  } cases[] = {{0x00, 0x00000000}, {0xFF, 0x000402FF}, {0xFE, 0x800402FE}, {0xF3, 0x800402F3}, {0x01, 0x80040201},
               {0x05, 0x80040205}, {0xF0, 0x800402F0}, {0xFD, 0x800402FD}, {0x42, 0x80040242}};
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<DWORD>(CQR9Reply::ResultFromByte(c.r)), c.hr) << int(c.r);
  // The result is byte 4, whatever the command byte before it says.
  const struct {
    BYTE command;
    BYTE result;
    DWORD hr;
  } frames[] = {{0xA1, 0xFF, 0x000402FF}, {0x21, 0x05, 0x80040205}, {0xFF, 0x00, 0x00000000}, {0x00, 0xFE, 0x800402FE}};
  for (const auto& f : frames) {
    const auto frame = ReplyWithChecksum({0x05, 0xFB, 0x02, f.command, f.result});
    CQR9Reply reply;
    ASSERT_EQ(reply.Assign(frame.data(), frame.size()), S_OK);
    EXPECT_EQ(static_cast<DWORD>(reply.Result()), f.hr) << int(f.command);
    EXPECT_EQ(CQR9Reply::ResultByteOf(frame.data()), f.result);
  }
}

}  // namespace
