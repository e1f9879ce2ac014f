// CFieldClipboard: the clipboard of every text field of the application (line, text and plain
// text edits, spin, date and time fields) goes through CClipboardText, never through Qt's own
// reads, which wait for the clipboard's owner (a program that hangs stops the window for
// seconds). One event filter on the application takes, of a field that takes text:
//  - its paste keys (a spin or date field's too, which Qt hands to its line edit directly);
//  - its context menu: the program's own, with the entries of Qt's (Undo, Redo, Cut, Copy,
//    Paste, Delete, Select All; Step up and Step down in a spin field), Paste enabled from what
//    the program knows (CClipboardText::MayHoldText) and pasting through the helper. The texts
//    are the language module's where it has them, else Qt's translated ones;
//  - a middle-click paste of the X selection, read through the helper too.
// A read-only field keeps Qt's menu, which offers no paste and reads nothing.
#pragma once

#include <QObject>

class QContextMenuEvent;
class QKeyEvent;
class QMenu;
class QMouseEvent;
class QWidget;

namespace quarn::shell {

class IMessageBoxService;

class CFieldClipboard : public QObject {
public:
  // Installs the filter on the application, once; messages tells a paste that got no text (a
  // later call replaces it; null tells nothing).
  static void Install(IMessageBoxService* messages);
  // A service about to go tells nothing any more (when it is the one installed).
  static void Withdraw(const IMessageBoxService* messages);

  // The context menu of a field that takes text (a child of the field, for the caller to show
  // and delete); null for any other widget. Its entries' object names: undo, redo, cut, copy,
  // paste, delete, selectAll, and stepUp, stepDown for a spin field.
  static QMenu* MakeMenu(QWidget* field, IMessageBoxService* messages);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  CFieldClipboard(QObject* parent, IMessageBoxService* messages);
  static CFieldClipboard* Installed();
  bool PasteKey(QWidget* widget, QKeyEvent* key);
  bool ContextMenu(QWidget* widget, QContextMenuEvent* event);
  bool MiddleClick(QWidget* widget, QMouseEvent* mouse);

  IMessageBoxService* m_messages;
};

}  // namespace quarn::shell
