// A simulated reader's schedules, driven directly (no line): user groups listed first/next and
// by ID, created and removed; time schemes allocated and their days kept.
#include "SimReaderTestSupport.h"

#include "platform/base/Time.h"

#include <gtest/gtest.h>

namespace {

using quarn::sim::CSimReader;
using quarn::test::Ask;
using quarn::test::Command;

// Builds a leading 0, then the record as the reader returns it: ID, flags, time scheme, four more
// bytes and a text of 21, zero-padded or cut. That makes 29 bytes.
std::vector<BYTE> Group(BYTE id, BYTE flags, BYTE scheme, const std::string& text)
{
  std::vector<BYTE> payload{0, id, flags, scheme, 1, 0, 0, 0};
  for (std::size_t i = 0; i < 21; ++i)
    payload.push_back(i < text.size() ? static_cast<BYTE>(text[i]) : 0);
  return payload;
}

TEST(SimReaderSchedules, UserGroupsAreAllocatedListedAndRemovedUnlessTheyHaveMembers)
{
  quarn::platform::ScopedVirtualClock clock;
  CSimReader reader(3);
  EXPECT_EQ(Ask(reader, qcGetUserGroup, {0x80}).first, 1);  // none yet
  // ID 0xFF leaves the choice to the reader, which gives 0 in an empty list and returns the ID it
  // used.
  auto created = Ask(reader, qcCreateUserGroup, Group(0xFF, 1, 2, "Day"));
  EXPECT_EQ(created, std::make_pair(BYTE{0}, std::vector<BYTE>{0}));
  EXPECT_EQ(Ask(reader, qcCreateUserGroup, Group(5, 0, 3, "Night")).second, std::vector<BYTE>{5});
  EXPECT_EQ(Ask(reader, qcCreateUserGroup, Group(6, 0, 16, "Bad")).first, 3);  // no such time scheme

  // 0x80 starts the listing and 0 goes on from there, so the order of these requests matters. A
  // leading 1 asks for the ID that follows instead.
  auto first = Ask(reader, qcGetUserGroup, {0x80});
  ASSERT_EQ(first.first, 0);
  ASSERT_EQ(first.second.size(), 3u + 4u + 21u);
  EXPECT_EQ(std::vector<BYTE>(first.second.begin(), first.second.begin() + 4), (std::vector<BYTE>{0, 1, 2, 1}));
  EXPECT_EQ(first.second[7], 'D');
  EXPECT_EQ(Ask(reader, qcGetUserGroup, {0}).second[0], 5);
  EXPECT_EQ(Ask(reader, qcGetUserGroup, {0}).first, 1);         // the end of the list
  EXPECT_EQ(Ask(reader, qcGetUserGroup, {1, 5}).second[2], 3);  // its time scheme
  EXPECT_EQ(Ask(reader, qcGetUserGroup, {1, 4}).first, 1);

  quarn::sim::SimUser member;
  member.group = 5;
  // Puts the user straight into the reader's list; its group field alone is what makes the removal
  // of group 5 fail.
  reader.users.users.push_back(member);
  EXPECT_EQ(Ask(reader, qcRemoveUserGroup, {0, 5}).first, 2);  // not empty
  EXPECT_EQ(Ask(reader, qcRemoveUserGroup, {0, 0}).first, 0);
  EXPECT_EQ(Ask(reader, qcRemoveUserGroup, {0, 0}).first, 1);  // gone
  EXPECT_EQ(Ask(reader, qcGetUserGroup, {0x80}).second[0], 5);
}

TEST(SimReaderSchedules, TimeSchemesKeepTheirDaysUntilRemoved)
{
  quarn::platform::ScopedVirtualClock clock;
  CSimReader reader(3);
  // The first 0xFF asks for a free scheme, the second stands where a day would and marks the
  // description: four bytes, then a text of 21.
  std::vector<BYTE> description{0, 0xFF, 0xFF, 9, 0, 0, 0, 'O', 'n', 'e'};
  description.resize(3 + 4 + 21, 0);
  EXPECT_EQ(Ask(reader, qcCreateTimeScheme, description).second, std::vector<BYTE>{0});
  // A day's record: scheme 0, day 1, then twelve bytes that must come back unchanged. The scheme
  // has to exist first, as the refusal for scheme 1 below shows.
  EXPECT_EQ(Ask(reader, qcCreateTimeScheme, {0, 0, 1, 0xE0, 1, 0xFB, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})
                .first,
            0);
  EXPECT_EQ(Ask(reader, qcCreateTimeScheme, {0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).first, 2);  // no such day
  EXPECT_EQ(Ask(reader, qcCreateTimeScheme, {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).first, 1);  // no scheme 1
  EXPECT_EQ(Ask(reader, qcGetTimeScheme, {0, 0, 1}).second,
            (std::vector<BYTE>{0, 1, 0xE0, 1, 0xFB, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // The answer repeats scheme and day in two bytes, so the description starts at index 2 and its
  // text at 2 + 4 = 6.
  const auto record = Ask(reader, qcGetTimeScheme, {0, 0, 0xFF}).second;
  ASSERT_EQ(record.size(), 2u + 4u + 21u);
  EXPECT_EQ(record[2], 9);
  EXPECT_EQ(record[6], 'O');
  EXPECT_EQ(Ask(reader, qcRemoveTimeScheme, {0, 0}).first, 0);
  EXPECT_EQ(Ask(reader, qcGetTimeScheme, {0, 0, 0xFF}).first, 1);
  // The request that just gave 1 for a removed scheme now gives 4, so missing support is told
  // before a missing scheme.
  reader.schedules.timeSchemesSupported = false;
  EXPECT_EQ(Ask(reader, qcGetTimeScheme, {0, 0, 0xFF}).first, 4);
}

}  // namespace
