// The user table of a simulated reader: its card holders, the database's field
// configuration and capacity, and the cursors of the reader's user searches.
#pragma once

#include "SimSearchRun.h"

#include "platform/base/Types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quarn::sim {

// Field configuration bits of a user database: ID, PIN code, name, valid period, user group.
constexpr BYTE kSimUserID = 0x01;
constexpr BYTE kSimUserPin = 0x02;
constexpr BYTE kSimUserName = 0x04;
constexpr BYTE kSimUserValidPeriod = 0x08;
constexpr BYTE kSimUserGroups = 0x10;

struct SimUser {
  std::uint64_t cardID = 0;  // 40 bits
  BYTE cardType = 0;         // 4 bits
  BYTE level = 0;            // 4 bits
  LONG pin = -1;             // 14 bits; -1 none
  BYTE pinTries = 3;
  std::string name;  // bytes of the reader's 8-bit code page
  BYTE group = 0;
  // Valid period in seconds since 2000-01-01; 0xFFFFFFFF (or 0) is no date.
  DWORD start = 0xFFFFFFFF;
  DWORD end = 0xFFFFFFFF;
  bool HasValidPeriod() const { return (start != 0 && start != 0xFFFFFFFF) || (end != 0 && end != 0xFFFFFFFF); }
};

// What a user search looks for.
using SimUserCriteria = std::function<bool(const SimUser&)>;

struct SimUserTable {
  BYTE configuration = kSimUserID | kSimUserPin | kSimUserName | kSimUserValidPeriod | kSimUserGroups;
  WORD capacity = 600;
  // In the order they were added; a user added again keeps its place.
  std::vector<SimUser> users;

  // The record of a user as the readers send it: [group | 0x80 with a valid period][card ID:
  // 5][level << 4 | type], then [PIN: 2], then [name length][name], by the configuration.
  std::vector<BYTE> Record(const SimUser& user) const;
  // The user with this card ID and card type; null when there is none.
  SimUser* Find(std::uint64_t cardID, BYTE cardType);

  // The runs of the searches by level (SearchFirstUserByLevel starts one) and of the advanced
  // search.
  SimSearchRun levelRun;
  SimSearchRun advancedRun;
  // The key of user i in the order a search run answers (SimReadings::Order): its place in the
  // table, or its card ID and type.
  SimSearchRun::Key KeyOf(std::size_t i, SimReadings::Order order) const;
  // Users deleted while they are read (at the keypad, by another program): before it answers
  // its deleteAt-th user search request (by level or advanced; 0: never) the reader deletes its
  // deleteCount last users.
  int searches = 0;
  int deleteAt = 0;
  int deleteCount = 0;
  // Counts a user search request; deletes the users deleteAt says.
  void OnSearch();

  // The card ID and type of the record answered last (GetValidPeriod with a zero card ID).
  bool hasLast = false;
  std::uint64_t lastCardID = 0;
  BYTE lastCardType = 0;
};

}  // namespace quarn::sim
