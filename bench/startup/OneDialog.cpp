// The least a Qt Widgets program does to show a logon dialog: the application, one dialog
// with a name, a password and two buttons, shown modally. The start-up benchmark measures
// the program against it.
#include "gui/app/FirstWindowExit.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  quarn::app::CFirstWindowExit::InstallIfAsked(app);
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("Log on"));
  auto* form = new QFormLayout(&dialog);
  auto* name = new QComboBox(&dialog);
  name->addItem(QStringLiteral("admin"));
  auto* password = new QLineEdit(&dialog);
  password->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("Name:"), name);
  form->addRow(QStringLiteral("Password:"), password);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  form->addRow(buttons);
  return dialog.exec() == QDialog::Accepted ? 0 : 1;
}
