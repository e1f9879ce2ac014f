// Cuts the byte stream a reader hears on the bus into request frames.
//
//   [address][0x02][0x0C][checksum]                       presence request   4 bytes
//   [address][0x0C][checksum]                             poll               3 bytes
//   [address][0x0D][baud][frame][time: u16][checksum]     settings           7 bytes
//   [address][0x0B][length][code][length - 1 bytes][checksum]  command    length + 4
//
// Unknown frame types and frames with a wrong checksum are reported as broken and the
// decoder resynchronises one byte later: a broken frame is never taken as a request.
#pragma once

#include "platform/base/Types.h"

#include <cstddef>
#include <vector>

namespace quarn::sim {

struct SimRequest {
  BYTE address = 0;
  BYTE frameType = 0;
  BYTE code = 0;              // command frames: the code without the reply bit
  bool replyWanted = false;   // command frames: the reply bit
  std::vector<BYTE> payload;  // command frames: behind the code; short frames: behind the type
};

class CSimFrameDecoder {
public:
  enum EResult {
    ENeedMore,  // no complete frame yet
    EFrame,     // a frame: *request filled, *consumed bytes taken
    EBroken,    // *consumed bytes that are no frame (dropped)
  };

  // Looks at the start of [data, data + size).
  static EResult Decode(const BYTE* data, std::size_t size, SimRequest* request, std::size_t* consumed);
};

}  // namespace quarn::sim
