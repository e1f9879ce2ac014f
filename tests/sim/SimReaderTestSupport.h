// Test support for driving a simulated reader directly (no line): its command requests and
// the parts of its answers.
#pragma once

#include "SimReader.h"

#include "QR9Message.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quarn::test {

// A command to the reader at address 3 that wants a reply.
inline quarn::sim::SimRequest Command(BYTE code, std::vector<BYTE> payload = {})
{
  quarn::sim::SimRequest request;
  request.address = 3;
  request.frameType = QR9_FRAME_COMMAND;
  request.code = code;
  request.replyWanted = true;
  request.payload = std::move(payload);
  return request;
}

// The result byte of the reader's answer and the data behind it; the answer's command byte
// is the request's code byte.
inline std::pair<BYTE, std::vector<BYTE>> Ask(quarn::sim::CSimReader& reader, BYTE code, std::vector<BYTE> payload)
{
  const std::vector<BYTE> answer = reader.Answer(Command(code, std::move(payload)));
  EXPECT_GE(answer.size(), 6u);
  if (answer.size() < 6)
    return {};
  EXPECT_EQ(answer[3], code | 0x80);
  return {answer[4], std::vector<BYTE>(answer.begin() + 5, answer.end() - 1)};
}

}  // namespace quarn::test
