// CPlaceholderPane: what the reader view shows for a kind of pane that no layer plugged in:
// the view's name on a plain page.
#pragma once

#include "gui/shell/base/PaneBase.h"

#include <QString>

class QWidget;

namespace quarn::shell {

class CPlaceholderPane : public CPaneBase {
public:
  ~CPlaceholderPane() override;
  bool Create(QWidget* parent, int style) override;
  void SetTitle(const QString& title);
};

}  // namespace quarn::shell
