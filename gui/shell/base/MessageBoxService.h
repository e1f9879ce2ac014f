// The message box, a service the program's code calls and tests replace.
#pragma once

#include "ResourceText.h"

#include "platform/base/Types.h"

#include <QString>

class QWidget;

namespace quarn::shell {

enum class MessageIcon { None, Information, Warning, Question, Error };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
// The answer: the button pressed (Win32 dialog result numbers).
enum class MessageAnswer { Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

class IMessageBoxService {
public:
  virtual ~IMessageBoxService() = default;
  // Shows text (already formatted) modally over owner (null: the active window) and
  // returns the button pressed. textId names the text for tests and is 0 for a fixed
  // text; an empty caption means the program's product name.
  virtual MessageAnswer Show(QWidget* owner, UINT textId, const QString& text, MessageIcon icon, MessageButtons buttons,
                             const QString& caption = QString()) = 0;
};

// Shows text id of the language module formatted with the arguments (empty when it is
// missing or refuses them).
template <class... Args>
MessageAnswer ShowResourceMessage(IMessageBoxService& service, QWidget* owner, UINT textId, MessageIcon icon,
                                  MessageButtons buttons, const Args&... args)
{
  return service.Show(owner, textId, ResourceString(textId, args...), icon, buttons);
}

}  // namespace quarn::shell
