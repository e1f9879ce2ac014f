// CQtMessageBox: the message box service on QMessageBox. On a platform without a screen
// (the offscreen platform of scheduled runs) nobody could answer: the box is not shown, its
// text id and text go to the standard error stream and the default (first) button counts.
#pragma once

#include "MessageBoxService.h"

namespace quarn::shell {

class CQtMessageBox : public IMessageBoxService {
public:
  // productName: the caption of every box that names none.
  explicit CQtMessageBox(QString productName) : m_productName(std::move(productName)) {}
  void SetProductName(QString productName) { m_productName = std::move(productName); }

  MessageAnswer Show(QWidget* owner, UINT textId, const QString& text, MessageIcon icon, MessageButtons buttons,
                     const QString& caption = QString()) override;

  // Whether boxes can be answered here (false on the offscreen and minimal platforms).
  static bool CanAsk();

private:
  QString m_productName;
};

}  // namespace quarn::shell
