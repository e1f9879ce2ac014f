// CQtLocale: the locale service on the user's QLocale.
#pragma once

#include "LocaleService.h"

namespace quarn::shell {

class CQtLocale : public ILocaleService {
public:
  QString ListSeparator() const override;
  QString ShortDateFormat() const override;
  QString LongDateFormat() const override;
  QString TimeFormat() const override;
};

}  // namespace quarn::shell
