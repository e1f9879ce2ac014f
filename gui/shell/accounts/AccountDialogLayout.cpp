/*
 * Builds the frame that the account dialogs share around a form the caller has filled. A dialog
 * adds its own rows, then the note row, and last has everything laid out, which hands the form to
 * the dialog's layout. The rule for short passwords is read from the registry at each call, so a
 * changed value counts at the next OK.
 */
#include "AccountDialogLayout.h"

#include "DialogText.h"
#include "ResourceText.h"
#include "ShellHelpers.h"

#include "gui/controls/SettingsKeys.h"

#include "platform/registry/Registry.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

namespace quarn::shell {

bool AllowShortPasswords()
{
  DWORD allow = 0;
  CRegistry key;
  // If the key cannot be opened, the 0 above stands and short passwords are refused.
  if (key.Open(HKEY_LOCAL_MACHINE, quarn::settings::kSettingsKey) == ERROR_SUCCESS)
    key.QueryDWORD(u"AllowEmptyPasswords", allow);
  return allow != 0;
}

QLabel* AddPasswordWorkNote(QDialog* dialog, QFormLayout* form, const char* name, unsigned textId)
{
  // The row is a slot of the note's height that is always there: a form does not keep the
  // room of a hidden row, and a wrapped text above would be squeezed when the note shows.
  auto* slot = new QWidget(dialog);
  auto* note = new QLabel(ResourceString(textId), slot);
  note->setObjectName(QString::fromLatin1(name));
  auto* row = new QHBoxLayout(slot);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(note);
  // Measured once from the first text: a text set on the note later gets this same height.
  slot->setFixedHeight(note->sizeHint().height());
  note->hide();
  form->addRow(slot);
  return note;
}

QDialogButtonBox* LayOutAccountDialog(QDialog* dialog, unsigned dialogId, QLayout* form, unsigned iconId,
                                      const char* rejectName)
{
  auto* icon = new QLabel(dialog);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setPixmap(DialogIconPixmap(dialog, iconId, QStyle::SP_MessageBoxInformation));
  icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  top->addSpacing(8);
  // Stretch 1 gives the form the spare width; the icon keeps its own.
  top->addLayout(form, 1);

  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* ok = buttons->addButton(DialogText(dialogId, IDOK), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);
  buttons->addButton(DialogText(dialogId, IDCANCEL), QDialogButtonBox::RejectRole)
      ->setObjectName(QString::fromLatin1(rejectName));
  // accept and reject are virtual, so a dialog's own overrides run here.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

  auto* layout = new QVBoxLayout(dialog);
  layout->addLayout(top);
  layout->addWidget(buttons);
  return buttons;
}

}  // namespace quarn::shell
