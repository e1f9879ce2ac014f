// quarn-shell-shot <language module folder> <output folder>: shows the logon dialog, the
// About box and the logon accounts (as the machine holds them; once more with the add button
// given the focus by Tab) as the program does and saves each window as a PNG, for a person to
// look at (run under xvfb-run). Not a test.
#include "AboutDlg.h"
#include "AppContext.h"
#include "LogonAccountsDlg.h"
#include "LogonDlg.h"
#include "QtMessageBox.h"
#include "ResourceText.h"

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <cstdio>

CComModule _Module;

int main(int argc, char** argv)
{
  if (argc != 3)
    return 2;
  QApplication app(argc, argv);
  HMODULE module = LoadResourceModuleW(QString::fromLocal8Bit(argv[1]).toStdU16String().c_str());
  if (!module)
    return 3;
  SetResourceInstance(module);
  quarn::shell::AppContext context;
  context.oem = std::make_unique<COEMInfo>();
  context.options = std::make_unique<COptionsInfo>();
  quarn::shell::CQtMessageBox box(QString::fromStdU16String(context.oem->ProductName));
  context.messageBox = &box;
  const QString out = QString::fromLocal8Bit(argv[2]);

  auto shoot = [&](QWidget& window, const QString& name, QWidget* focus = nullptr) {
    window.show();
    window.raise();
    window.activateWindow();
    for (int i = 0; i < 20 || (focus && !window.isActiveWindow() && i < 200); ++i) {
      QApplication::processEvents();
      QThread::msleep(10);
    }
    if (focus) {
      // Without a window manager the window may not become active by asking.
      if (!window.isActiveWindow())
        QApplication::setActiveWindow(&window);
      focus->setFocus(Qt::TabFocusReason);
      for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
      if (!focus->hasFocus())
        std::printf("%s: the button did not get the focus\n", qPrintable(name));
    }
    const QPixmap shot = window.screen()->grabWindow(0, window.frameGeometry().x(), window.frameGeometry().y(),
                                                     window.frameGeometry().width(), window.frameGeometry().height());
    (shot.isNull() ? window.grab() : shot).save(out + QLatin1Char('/') + name);
    window.hide();
  };
  quarn::shell::CLogonDlg logon(context);
  logon.findChild<QLineEdit*>(QStringLiteral("accountName"))->setText(QStringLiteral("admin"));
  shoot(logon, QStringLiteral("logon.png"));
  quarn::shell::CAboutDlg about(context);
  shoot(about, QStringLiteral("about.png"));
  quarn::shell::CLogonAccountsDlg accounts(context);
  shoot(accounts, QStringLiteral("logon-accounts.png"));
  shoot(accounts, QStringLiteral("logon-accounts-add-focused.png"),
        accounts.findChild<QWidget*>(QStringLiteral("add")));
  std::printf("saved\n");
  return 0;
}
