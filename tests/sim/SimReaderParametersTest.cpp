// A simulated reader's parameters, driven directly (no line): what GetNVP tells and what SetNVP
// keeps, refuses, or hands to the rest of the reader's model.
#include "SimReaderTestSupport.h"

#include "platform/base/Time.h"

#include <gtest/gtest.h>

namespace {

using quarn::sim::CSimReader;
using quarn::sim::SimParameter;
using quarn::test::Ask;
using quarn::test::Command;

// The reader's data of a GetNVP answer (behind the command and result bytes); the result byte
// apart.
std::vector<BYTE> Get(CSimReader& reader, BYTE number, BYTE* result = nullptr)
{
  auto [code, data] = Ask(reader, qcGetNVP, {number, 0});
  if (result)
    *result = code;
  return data;
}

BYTE Set(CSimReader& reader, std::vector<BYTE> payload)
{
  return reader.Answer(Command(qcSetNVP, std::move(payload)))[4];
}

TEST(SimReaderParameters, GetTellsSizeAttributesRangeAndValue)
{
  CSimReader reader(3);
  // A ranged byte: [number][size][attributes][min][max][default][value].
  EXPECT_EQ(Get(reader, 13), (std::vector<BYTE>{13, 1, 0xB0, 1, 60, 5, 5}));
  // Ranged words, least significant byte first.
  EXPECT_EQ(Get(reader, 35), (std::vector<BYTE>{35, 2, 0xA0, 0, 0, 0x9F, 5, 0xA4, 1, 0xA4, 1}));
  // Bit flags without a range.
  EXPECT_EQ(Get(reader, 37), (std::vector<BYTE>{37, 1, 0x21, 0x1F}));
  // The name: its characters padded with zeros to the parameter's size.
  std::vector<BYTE> name = Get(reader, 38);
  ASSERT_EQ(name.size(), 3u + 30u);
  EXPECT_EQ(name[2], 0x22);
  EXPECT_EQ(std::string(name.begin() + 3, name.begin() + 11), "Reader 3");
  EXPECT_EQ(name[11], 0);
  // The bus address and the line codes come from the reader's model.
  EXPECT_EQ(Get(reader, 9).back(), 3);
  EXPECT_EQ(Get(reader, 46).back(), 0x3A);
  BYTE result = 0;
  Get(reader, 55, &result);
  EXPECT_EQ(result, 0x01);  // no such parameter
}

TEST(SimReaderParameters, SetKeepsValuesAndRefusesWhatItCannotTake)
{
  CSimReader reader(3);
  struct Case {
    std::vector<BYTE> payload;
    BYTE result;
  } cases[] = {
    {{13, 20}, 0x00},
    {{13, 61}, 0x03},       // above the maximum
    {{2, 1}, 0x02},         // read-only
    {{55, 1}, 0x01},        // unknown
    {{35, 1}, 0x04},        // one byte for a word
    {{14, 9, 0, 0, 0}, 0x00},  // bytes beyond the size are cut off
    {{13}, 0x04},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Set(reader, c.payload), c.result) << int(c.payload[0]);
  EXPECT_EQ(reader.parameters.Value(13), 20u);
  EXPECT_EQ(reader.parameters.Value(14), 9u);
  EXPECT_EQ(reader.parameters.Value(2), 0u);
}

TEST(SimReaderParameters, ParametersOfTheReadersModel)
{
  quarn::platform::ScopedVirtualClock clock;
  CSimReader reader(3);
  std::vector<BYTE> name = {38, 'D', 'o', 'o', 'r'};
  name.resize(31, 0);
  EXPECT_EQ(Set(reader, name), 0x00);
  EXPECT_EQ(reader.name, "Door");
  EXPECT_EQ(Set(reader, {24, 0x39, 0x30, 0, 0}), 0x00);
  EXPECT_EQ(reader.userPin, 12345);
  EXPECT_EQ(Set(reader, {47, 0x08}), 0x00);
  EXPECT_EQ(reader.nvpFrameCode, 0x08);

  // A new bus address is told at once and taken at the next restart.
  EXPECT_EQ(Set(reader, {9, 42}), 0x00);
  EXPECT_EQ(reader.address, 3);
  EXPECT_EQ(Get(reader, 9).back(), 42);
  reader.Restart();
  EXPECT_EQ(reader.address, 42);
  EXPECT_EQ(reader.parameters.storedAddress, -1);
}

}  // namespace
