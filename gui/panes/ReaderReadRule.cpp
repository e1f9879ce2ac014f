#include "ReaderReadRule.h"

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
  return FAILED(facts.countResult) ? ReaderRead::NotRead : ReaderRead::Read;
}

}  // namespace quarn::panes
