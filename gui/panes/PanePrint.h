// Printing a pane's collection: the page header of the pane and a writer that saves the
// collection as the HTML export, handed to the main window's pane printer.
#pragma once

#include "QuarnAPI.h"

#include "platform/base/Types.h"

#include <QString>

#include <functional>

class QWidget;
class CReaderInfo;

namespace quarn::shell {
class AppContext;
}

// Texts of the pane titles and of the all-readers mode in the print header.

// "<product> : <title> - " followed by text 155 in the all-readers mode, or by text 7010,
// " : " and the current reader's name in the one-reader mode; empty when neither applies.
QString PanePrintHeader(const QString& productName, UINT titleTextId, bool allReaders,
                        const CReaderInfo* currentReader);

// Prints (prompt: after the print dialog) or previews the collection that makeCollection
// gives, written as the HTML export with the type bits and column bits, through the main
// window's printer. False without a main window or when the printer refused the job.
bool PrintCollection(QWidget* owner, quarn::shell::AppContext& context, UINT titleTextId, bool allReaders, bool preview,
                     bool prompt, const std::function<CComPtr<ICollection>()>& makeCollection, DWORD extraTypeBits,
                     DWORD columns);
