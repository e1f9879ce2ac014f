// For tests written as if a reader selection page filled its list at once: the event loop
// runs (bounded) until no reader selection page of the window (nor the transfer wizard's
// options page) is still reading its readers.
// Tests of the filling itself do not use it.
#pragma once

#include "gui/wizards/PageSelectReaders.h"
#include "gui/wizards/transfer/PageTransferSettingsOptions.h"
#include "gui/wizards/transfer/PageTransferSettingsSource.h"

#include <QCoreApplication>
#include <QTest>

namespace quarn::test {

inline bool ReaderListsFilled(const QObject* window)
{
  const bool filled = QTest::qWaitFor(
      [window] {
        for (const CPageSelectReaders* page : window->findChildren<CPageSelectReaders*>())
          if (page->IsFilling())
            return false;
        for (const CPageTransferSettingsSource* page : window->findChildren<CPageTransferSettingsSource*>())
          if (page->IsFilling())
            return false;
        for (const CPageTransferSettingsOptions* page : window->findChildren<CPageTransferSettingsOptions*>())
          if (page->IsReading())
            return false;
        return true;
      },
      30000);
  QCoreApplication::processEvents();  // the wizard buttons the page posted at the end
  return filled;
}

}  // namespace quarn::test
