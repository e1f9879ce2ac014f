/*
 * Keeps the reader results and the outcome in step: adding a reader makes the list the outcome,
 * and clearing resets both.
 */
#include "NetworkSettingsData.h"

#include "gui/wizards/PageUserShared.h"

#include "gui/shell/startup/AppContext.h"

NetworkSettingsData::NetworkSettingsData(quarn::shell::AppContext& context) : context(context)
{
  record.scan = false;
}

void NetworkSettingsData::AddReader(IProximityReader* reader, LONG tag)
{
  // A null reader changes neither the list nor the outcome.
  if (!reader)
    return;
  AddReader(CReaderInfo(reader, tag), tag);
}

void NetworkSettingsData::AddReader(const CReaderInfo& record, LONG tag)
{
  userwizard::AppendResult(readers, record, tag);
  result = ENetworkChangeResult::ReaderList;
}

void NetworkSettingsData::ClearResult()
{
  result = ENetworkChangeResult::Success;
  readers.reset();
}
