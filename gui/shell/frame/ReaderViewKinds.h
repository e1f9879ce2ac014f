// The reader view's entries: the record behind every location, tree item, folder and folder
// item, the kinds of locations and views, and the view a location shows first.
#pragma once

#include "platform/base/Types.h"

#include <QMetaType>
#include <QtGlobal>

#include <vector>

namespace quarn::shell::readerview {

struct ViewItem {
  int kind = 0;
  qintptr object = 0;  // a CReaderInfo*, a CNetworkInfo*, a scheme id, or -1 (new scheme)
  int extra = 0;
  int image = -1;
};

// Location and view kinds. Groups are below 16; 0x1000 marks views of one reader.
enum : int {
  kGroupEvents = 1,
  kGroupUsers = 2,
  kGroupConfiguration = 3,
  kGroupTimeSchemes = 4,
  kGroupInformation = 5,
  kGroupSearch = 6,
  kNoReaders = 0,
  kStart = 80,
  kSearch = 81,
  kAccessControl = 82,
  kAllSecurityEvents = 97,
  kAllConfigurationEvents = 98,
  kAllAllEvents = 100,
  kAllUserGroup = 101,
  kAllAllUsers = 102,
  kReader = 4098,
  kAllReaders = 4099,
  kReaderUserGroup = 4113,
  kReaderAllUsers = 4114,
  kReaderSecurityEvents = 4145,
  kReaderConfigurationEvents = 4146,
  kReaderAllEvents = 4148,
  kReaderParameters = 4161,
  kNetwork = 8193,
  kNetworkInformation = 8259,
  kTimeScheme = 16417,
  kReaderBit = 0x1000,
};

// The view a location shows first, given the view shown before: a reader and all readers
// show the view of the same kind the other showed, else their security events.
int DefaultView(int location, int previous, bool useTimeSchemes);

// What the views of a location stand on besides its kind.
struct ViewFacts {
  bool useTimeSchemes = false;
  // A reader's: whether a worker read its facts, it runs its application and is logged on,
  // and which databases it keeps.
  bool factsRead = false;
  bool loggedOnApplication = false;
  bool eventDatabase = false;
  bool userDatabase = false;
};
// A group of views as offered: the group's kind and its views' kinds in order. A user group
// kind (kReaderUserGroup, kAllUserGroup) stands for one view per user level, or per time
// scheme when they are used; kTimeScheme for one view per time scheme.
struct ViewGroup {
  int kind = 0;
  std::vector<int> views;
  bool operator==(const ViewGroup&) const = default;
};
// The views a location of the kind offers: no reader command, nothing but the facts given.
std::vector<ViewGroup> ViewsOf(int location, const ViewFacts& facts);

}  // namespace quarn::shell::readerview

Q_DECLARE_METATYPE(quarn::shell::readerview::ViewItem)
