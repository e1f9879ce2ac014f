/*
 * Builds radio buttons with their dialog's text and a findable object name; the parent widget owns
 * them.
 */
#include "AddUserShared.h"

#include "DialogText.h"

#include <QString>

namespace adduser_pages {

QRadioButton* Radio(int dialogId, UINT controlId, const char* name, QWidget* parent)
{
  auto* radio = new QRadioButton(DialogText(dialogId, controlId), parent);
  radio->setObjectName(QString::fromLatin1(name));
  return radio;
}

}  // namespace adduser_pages
