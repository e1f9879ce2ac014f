/*
 * Shows a message as a modal QMessageBox and returns the answer in the program's own terms. The
 * button set fixes which buttons appear and which is the default, and the pressed button is mapped
 * back to an answer. Where nobody can press a button, the text is written to standard error and
 * the default goes through the same back mapping, so callers get an answer either way.
 */
#include "QtMessageBox.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace quarn::shell {

namespace {

// first has to be one of buttons and known to AnswerOf: it is the default button of a shown box
// and the answer of one that is not shown.
struct ButtonSet {
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton first;
};

ButtonSet ButtonsOf(MessageButtons buttons)
{
  switch (buttons) {
  case MessageButtons::OkCancel:
    return {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok};
  case MessageButtons::YesNo:
    return {QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes};
  case MessageButtons::YesNoCancel:
    return {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes};
  case MessageButtons::RetryCancel:
    return {QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry};
  case MessageButtons::AbortRetryIgnore:
    return {QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Abort};
  case MessageButtons::Ok:
  default:
    return {QMessageBox::Ok, QMessageBox::Ok};
  }
}

// A value outside the cases counts as Cancel, even for a set without a Cancel button.
MessageAnswer AnswerOf(int button)
{
  switch (button) {
  case QMessageBox::Ok:
    return MessageAnswer::Ok;
  case QMessageBox::Abort:
    return MessageAnswer::Abort;
  case QMessageBox::Retry:
    return MessageAnswer::Retry;
  case QMessageBox::Ignore:
    return MessageAnswer::Ignore;
  case QMessageBox::Yes:
    return MessageAnswer::Yes;
  case QMessageBox::No:
    return MessageAnswer::No;
  case QMessageBox::Cancel:
  default:
    return MessageAnswer::Cancel;
  }
}

QMessageBox::Icon IconOf(MessageIcon icon)
{
  switch (icon) {
  case MessageIcon::Information:
    return QMessageBox::Information;
  case MessageIcon::Warning:
    return QMessageBox::Warning;
  case MessageIcon::Question:
    return QMessageBox::Question;
  case MessageIcon::Error:
    return QMessageBox::Critical;
  case MessageIcon::None:
  default:
    return QMessageBox::NoIcon;
  }
}

}  // namespace

// A QMessageBox needs a QApplication; with a plain QCoreApplication, or none at all, the cast
// gives null and the result is false.
bool CQtMessageBox::CanAsk()
{
  const QString platform = QGuiApplication::platformName();
  return qobject_cast<QApplication*>(QCoreApplication::instance()) && platform != QLatin1String("offscreen") &&
         platform != QLatin1String("minimal");
}

MessageAnswer CQtMessageBox::Show(QWidget* owner, UINT textId, const QString& text, MessageIcon icon,
                                  MessageButtons buttons, const QString& caption)
{
  const ButtonSet set = ButtonsOf(buttons);
  const QString title = caption.isEmpty() ? m_productName : caption;
  // For YesNo this returns Yes without asking, which code that runs unattended has to count on.
  if (!CanAsk()) {
    std::fprintf(stderr, "%s: message %u: %s\n", qPrintable(title), textId, qPrintable(text));
    return AnswerOf(set.first);
  }
  QMessageBox box(IconOf(icon), title, text, set.buttons, owner ? owner : QApplication::activeWindow());
  box.setDefaultButton(set.first);
  return AnswerOf(box.exec());
}

}  // namespace quarn::shell
