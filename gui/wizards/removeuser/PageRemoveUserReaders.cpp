#include "PageRemoveUserReaders.h"

#include "gui/wizards/WizardTextIds.h"

#include "RemoveUserShared.h"

#include "gui/shell/base/UserInfo.h"

using namespace quarn::wizards::text;

// Every reader starts ticked, with or without the all-readers flag: a card chosen in one
// reader's list is removed from every reader the operator leaves ticked.
CPageRemoveUserReaders::CPageRemoveUserReaders(RemoveUserData& data)
  : CPageSelectReaders(data.context, nullptr, kRemoveUserCaption, kRemoveUserTitleReaders, kRemoveUserSubTitleReaders,
                       kCheckAll, &data.records.Readers()),
    m_data(data)
{
}

int CPageRemoveUserReaders::OnApply()
{
  // A repeated pass: the job took the last selection, so the ticks of now are taken.
  if (!m_data.records.Readers())
    BuildSelection();
  return 0;
}
