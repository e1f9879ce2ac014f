/*
 * Gives the pages their caption and tells them which users folder filter applies, with -1 for
 * none.
 */
#include "AddUserData.h"

#include "gui/wizards/WizardTextIds.h"

#include "DialogText.h"
#include "gui/shell/base/FrameServices.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/startup/AppContext.h"

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;

namespace {

constexpr int kUsersAllReaders = 101;
constexpr int kUsersOneReader = 4113;

}  // namespace

QString AddUserData::Caption(int dialogId) const
{
  return edit ? ResourceString(kEditUserCaption) : DialogText(static_cast<UINT>(dialogId), 0);
}

// Only folders 101 and 4113 pass their filter on: with 4113 selected, add mode returns the frame's
// filter and edit mode returns -1.
int AddUserData::FolderFilter() const
{
  if (edit || !context.frame)
    return -1;
  const int folder = context.frame->SelectedFolderId();
  if (folder != kUsersAllReaders && folder != kUsersOneReader)
    return -1;
  return context.frame->SelectedFolderFilter();
}
