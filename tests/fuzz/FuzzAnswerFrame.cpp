// Fuzz entry: bytes arriving from the bus, as answers (the reply parser) and as requests
// (the simulator's frame decoder). Neither may read outside the bytes it was given, and a
// frame taken must satisfy its own length and checksum.
#include "FuzzTargets.h"

#include "QR9Message.h"
#include "QR9Reply.h"
#include "SimFrameDecoder.h"

#include <cstdlib>

namespace {

void ReadAll(const CQR9Reply& reply)
{
  BYTE b = 0;
  WORD w = 0;
  DWORD d = 0;
  for (std::size_t i = 0; i < reply.Length() + 2; ++i) {
    FuzzCheck(reply.GetByte(i, &b) == (i + 1 < reply.Length()));
    reply.GetU16LE(i, &w);
    reply.GetU32LE(i, &d);
  }
  const BYTE* data = reply.Data();
  std::size_t sum = 0;
  for (std::size_t i = 0; i < reply.DataLength(); ++i)
    sum += data[i];
  (void)sum;
  (void)reply.Result();
}

}  // namespace

int FuzzAnswerFrame(const std::uint8_t* data, std::size_t size)
{
  // Answers: from every position, take the frame the first three bytes announce.
  for (std::size_t start = 0; start + CQR9Reply::kHeaderLength <= size; ++start) {
    const std::size_t length = CQR9Reply::kHeaderLength + CQR9Reply::RestLength(data[start + 1], data[start + 2]);
    const std::size_t available = size - start;
    CQR9Reply reply;
    const HRESULT hr = reply.Assign(data + start, length <= available ? length : available);
    if (hr == S_OK) {
      FuzzCheck(length <= available && reply.Length() == length);
      FuzzCheck(QR9Checksum(data + start, length - 1) == data[start + length - 1]);
      ReadAll(reply);
    } else {
      FuzzCheck(!reply.IsValid());
    }
  }
  // Requests: cut the whole stream into frames.
  std::size_t offset = 0;
  while (offset < size) {
    quarn::sim::SimRequest request;
    std::size_t consumed = 0;
    const auto result = quarn::sim::CSimFrameDecoder::Decode(data + offset, size - offset, &request, &consumed);
    if (result == quarn::sim::CSimFrameDecoder::ENeedMore)
      break;
    FuzzCheck(consumed > 0 && consumed <= size - offset);
    if (result == quarn::sim::CSimFrameDecoder::EFrame)
      FuzzCheck(request.payload.size() < consumed);
    offset += consumed;
  }
  return 0;
}
