/*
 * Feeds byte sequences to the frame decoder and checks the result, the number of bytes consumed
 * and the decoded request. Hand-written checksums sit beside computed ones, so a few cases do not
 * depend on the checksum function. A table covers cutting and refusing, then one frame is checked
 * field by field.
 */
#include "SimFrameDecoder.h"

#include "SimProtocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using quarn::sim::CSimFrameDecoder;
using quarn::sim::SimRequest;

std::vector<BYTE> WithChecksum(std::vector<BYTE> frame)
{
  frame.push_back(quarn::sim::Checksum(frame.data(), frame.size()));
  return frame;
}

TEST(SimFrameDecoder, CutsFramesAndRefusesBrokenOnes)
{
  std::vector<BYTE> badSum = WithChecksum({0x05, 0x0B, 0x01, 0xA0});
  badSum.back() ^= 0xFF;
  const struct {
    const char* name;
    std::vector<BYTE> bytes;
    CSimFrameDecoder::EResult result;
    // Bytes the caller may drop: the whole frame for EFrame, none while more are needed, one for a
    // broken start so that decoding can resume at the next byte.
    std::size_t consumed;
  } cases[] = {
      {"presence", {0x05, 0x02, 0x0C, 0xF4, 0x99}, CSimFrameDecoder::EFrame, 4},
      {"poll", {0x05, 0x0C, 0xF6}, CSimFrameDecoder::EFrame, 3},
      // The protocol's worked example: DoorAction 0 to address 5, a reply wanted.
      {"command", {0x05, 0x0B, 0x02, 0xB4, 0x00, 0x47}, CSimFrameDecoder::EFrame, 6},
      {"settings", WithChecksum({0x05, 0x0D, 0x3A, 0x0C, 0xE2, 0x04}), CSimFrameDecoder::EFrame, 7},
      {"half a command", {0x05, 0x0B, 0x05, 0x80}, CSimFrameDecoder::ENeedMore, 0},
      {"one byte", {0x05}, CSimFrameDecoder::ENeedMore, 0},
      {"bad checksum", badSum, CSimFrameDecoder::EBroken, 1},
      {"unknown type", {0x05, 0x77, 0x00}, CSimFrameDecoder::EBroken, 1},
      {"zero length", {0x05, 0x0B, 0x00, 0xF1}, CSimFrameDecoder::EBroken, 1},
      {"presence without its 0x0C", WithChecksum({0x05, 0x02, 0x0D}), CSimFrameDecoder::EBroken, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimRequest request;
    // Starts at 99 so that the expected 0 for ENeedMore shows the decoder wrote it.
    std::size_t consumed = 99;
    EXPECT_EQ(CSimFrameDecoder::Decode(c.bytes.data(), c.bytes.size(), &request, &consumed), c.result);
    EXPECT_EQ(consumed, c.consumed);
  }
  // Length 3 counts the code and two payload bytes. Code 0x1C has its top bit clear, so no reply
  // is wanted.
  const auto frame = WithChecksum({0x07, 0x0B, 0x03, 0x1C, 46, 0x00});
  SimRequest request;
  std::size_t consumed = 0;
  ASSERT_EQ(CSimFrameDecoder::Decode(frame.data(), frame.size(), &request, &consumed), CSimFrameDecoder::EFrame);
  EXPECT_EQ(request.address, 7);
  EXPECT_EQ(request.code, 0x1C);
  EXPECT_FALSE(request.replyWanted);
  EXPECT_EQ(request.payload, (std::vector<BYTE>{46, 0}));
}

}  // namespace
