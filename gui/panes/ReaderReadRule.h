// The one rule of the panes that read the databases of every reader (users, events): what a
// pane does with a reader once it has asked for its facts. A reader whose read cannot be
// started is named to the operator, never left out without a word as if it held nothing.
#pragma once

#include "platform/base/Types.h"

namespace quarn::panes {

enum class ReaderRead {
  NotAReader,  // an item of the readers that is no reader: the pass is incomplete, no name
  NotRead,     // not logged on, or its database or its count could not be had: named
  NoDatabase,  // a reader that keeps no such database: nothing to read or to say
  Read,        // its read is started
};

struct ReaderReadFacts {
  bool isReader = false;
  bool loggedOn = false;
  HRESULT databaseResult = S_OK;  // of asking the reader for the database (S_FALSE: none kept)
  bool hasDatabase = false;
  HRESULT countResult = S_OK;  // of asking the database for its count (E_COMMANDINPROGRESS:
                               // while a read of it runs)
};

ReaderRead ReaderReadOf(const ReaderReadFacts& facts);

}  // namespace quarn::panes
