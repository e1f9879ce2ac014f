// A simulated reader's parameters, driven directly (no line): what GetNVP tells and what SetNVP
// keeps, refuses, or hands to the rest of the reader's model.
#include "SimReaderTestSupport.h"

#include "platform/base/Time.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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
  reader.logon = quarn::sim::SimLogon::Installer;
  struct Case {
    std::vector<BYTE> payload;
    BYTE result;
  } cases[] = {
      {{13, 20}, 0x00},
      {{13, 61}, 0x03},          // above the maximum
      {{2, 1}, 0x02},            // read-only
      {{55, 1}, 0x01},           // unknown
      {{35, 1}, 0x04},           // one byte for a word
      {{14, 9, 0, 0, 0}, 0x00},  // bytes beyond the size are cut off
      {{13}, 0x04},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Set(reader, c.payload), c.result) << int(c.payload[0]);
  EXPECT_EQ(reader.parameters.Value(13), 20u);
  EXPECT_EQ(reader.parameters.Value(14), 9u);
  EXPECT_EQ(reader.parameters.Value(2), 0u);
}

// A write goes through only at a logon level that the parameter's attributes name (bit 4 user,
// bit 5 installer); any other is refused as not authorised (0xFE) and changes nothing.
TEST(SimReaderParameters, SetChangesOnlyWhatTheLogonLevelMayChange)
{
  using quarn::sim::SimLogon;
  struct Case {
    const char* what;
    BYTE number;  // attributes as the factory table gives them
    BYTE none, user, installer;
  } cases[] = {
      {"user and installer (door open time)", 13, 0xFE, 0x00, 0x00},
      {"user and installer (user level code)", 24, 0xFE, 0x00, 0x00},
      {"installer (lock type)", 12, 0xFE, 0xFE, 0x00},
      {"installer (installer level code)", 25, 0xFE, 0xFE, 0x00},
      {"installer (name)", 38, 0xFE, 0xFE, 0x00},
      {"installer (baud code)", 46, 0xFE, 0xFE, 0x00},
      {"read-only (logon level)", 11, 0x02, 0x02, 0x02},
  };
  // Only a user: bit 4 without bit 5.
  CSimReader onlyUser(3);
  onlyUser.parameters.table[13].attributes = static_cast<BYTE>((onlyUser.parameters.table[13].attributes & ~0x20) |
                                                               0x10);
  for (const Case& c : cases) {
    for (const auto& [logon, expected] : {std::pair{SimLogon::None, c.none}, std::pair{SimLogon::User, c.user},
                                          std::pair{SimLogon::Installer, c.installer}}) {
      SCOPED_TRACE(std::string(c.what) + ", logon " + std::to_string(static_cast<int>(logon)));
      CSimReader reader(3);
      reader.logon = logon;
      const std::string nameBefore = reader.name;
      const LONG pinsBefore = reader.userPin + reader.installerPin;
      const DWORD before = reader.parameters.Value(c.number);
      std::vector<BYTE> payload{c.number};
      payload.resize(1 + reader.parameters.table[c.number].size, 1);
      EXPECT_EQ(Set(reader, payload), expected);
      if (expected != 0x00) {
        EXPECT_EQ(reader.parameters.Value(c.number), before);
        EXPECT_EQ(reader.name, nameBefore);
        EXPECT_EQ(reader.userPin + reader.installerPin, pinsBefore);
        EXPECT_EQ(reader.nvpBaudCode, 0x3A);
      }
    }
  }
  for (const auto& [logon, expected] : {std::pair{SimLogon::None, BYTE{0xFE}}, std::pair{SimLogon::User, BYTE{0x00}},
                                        std::pair{SimLogon::Installer, BYTE{0xFE}}}) {
    onlyUser.logon = logon;
    EXPECT_EQ(Set(onlyUser, {13, 9}), expected) << static_cast<int>(logon);
  }
  EXPECT_EQ(onlyUser.parameters.Value(13), 9u);
}

TEST(SimReaderParameters, ParametersOfTheReadersModel)
{
  quarn::platform::ScopedVirtualClock clock;
  CSimReader reader(3);
  reader.logon = quarn::sim::SimLogon::Installer;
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
