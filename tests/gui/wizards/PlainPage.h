// A wizard page that shows itself with Back and Next offered: the neighbours of the pages
// under test.
#pragma once

#include "gui/wizards/PropertySheetEx.h"
#include "gui/wizards/WizPageBase.h"

namespace quarn::test {

class PlainPage : public CWizPageBase {
public:
  explicit PlainPage(int id) : CWizPageBase(id) {}
  int OnSetActive() override
  {
    PostWizardButtons(CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT);
    return 0;
  }
};

}  // namespace quarn::test
