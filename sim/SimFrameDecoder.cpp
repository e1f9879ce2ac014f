/*
 * Recognises one request at the start of a byte buffer: the type byte settles the frame's length,
 * and the request is filled in only once the frame is complete and its checksum holds.
 */
#include "SimFrameDecoder.h"

#include "SimProtocol.h"

namespace quarn::sim {

CSimFrameDecoder::EResult CSimFrameDecoder::Decode(const BYTE* data, std::size_t size, SimRequest* request,
                                                   std::size_t* consumed)
{
  *consumed = 0;
  if (size < 2)
    return ENeedMore;
  std::size_t length = 0;
  switch (data[1]) {
  case kFramePresence:
    length = 4;
    break;
  case kFramePoll:
    length = 3;
    break;
  case kFrameSettings:
    length = 7;
    break;
  case kFrameCommand:
    if (size < 3)
      return ENeedMore;
    if (data[2] == 0) {
      *consumed = 1;
      return EBroken;
    }
    // Address, type, length byte and checksum add four: a length byte of 3 makes a 7-byte frame
    // with 2 payload bytes.
    length = static_cast<std::size_t>(data[2]) + 4;
    break;
  default:
    *consumed = 1;
    return EBroken;
  }
  if (size < length)
    return ENeedMore;
  // Only one byte is dropped, not the whole length, so a real frame starting inside the broken one
  // is still found.
  if (Checksum(data, length - 1) != data[length - 1] || (data[1] == kFramePresence && data[2] != 0x0C)) {
    *consumed = 1;
    return EBroken;
  }
  request->address = data[0];
  request->frameType = data[1];
  if (data[1] == kFrameCommand) {
    request->code = data[3] & 0x7F;
    request->replyWanted = (data[3] & kReplyWanted) != 0;
    request->payload.assign(data + 4, data + length - 1);
  } else {
    request->code = kShortFrame;
    request->replyWanted = true;
    request->payload.assign(data + 2, data + length - 1);
  }
  *consumed = length;
  return EFrame;
}

}  // namespace quarn::sim
