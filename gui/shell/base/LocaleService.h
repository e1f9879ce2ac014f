// The user's locale as the program's texts need it, a service tests replace.
#pragma once

#include <QString>

namespace quarn::shell {

class ILocaleService {
public:
  virtual ~ILocaleService() = default;
  // The list separator of the user's locale (CSV columns, readable value lists).
  virtual QString ListSeparator() const = 0;
  // Date and time formats in QDate/QTime pattern syntax ("dd/MM/yyyy", "HH:mm").
  virtual QString ShortDateFormat() const = 0;
  virtual QString LongDateFormat() const = 0;
  virtual QString TimeFormat() const = 0;
};

}  // namespace quarn::shell
