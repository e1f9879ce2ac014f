#include "ReaderReadRule.h"

#include "QuarnAPI.h"

namespace quarn::panes {

ReaderRead ReaderReadOf(const ReaderReadFacts& facts)
{
  if (!facts.isReader)
    return ReaderRead::NotAReader;
  // A database or a count that could not be asked for is not known to be missing or empty.
  if (!facts.loggedOn || FAILED(facts.databaseResult))
    return ReaderRead::NotRead;
  if (!facts.hasDatabase)
    return ReaderRead::NoDatabase;
  // A database busy with a read of its own cannot tell its count meanwhile: that read runs
  // and counts for this one.
  if (FAILED(facts.countResult) && facts.countResult != E_COMMANDINPROGRESS)
    return ReaderRead::NotRead;
  return ReaderRead::Read;
}

}  // namespace quarn::panes
