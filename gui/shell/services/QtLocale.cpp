#include "QtLocale.h"

#include <QLocale>

namespace quarn::shell {

QString CQtLocale::ListSeparator() const
{
  // Locales whose decimal separator is a comma separate lists with a semicolon.
  return QLocale().decimalPoint() == QLatin1String(",") ? QStringLiteral(";") : QStringLiteral(",");
}

QString CQtLocale::ShortDateFormat() const
{
  return QLocale().dateFormat(QLocale::ShortFormat);
}

QString CQtLocale::LongDateFormat() const
{
  return QLocale().dateFormat(QLocale::LongFormat);
}

QString CQtLocale::TimeFormat() const
{
  return QLocale().timeFormat(QLocale::ShortFormat);
}

}  // namespace quarn::shell
