// Grabs the configuration wizard's pages to PNG for a person to look at (not a test): the
// first start on an empty store, then the readers page scanning simulated readers.
//   xvfb-run -a -s "-screen 0 1280x900x24" gui_config_wizard_shots <folder>
#include "api/framework/Collection.h"
#include "api/objects/Application.h"
#include "api/objects/Parameter.h"
#include "api/objects/ParameterDatabase.h"
#include "api/objects/ProximityReader.h"
#include "api/objects/ReaderNetwork.h"
#include "gui/controls/ProgressListViewCtrl.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/startup/ComEventLoop.h"
#include "gui/shell/base/DialogLauncher.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/wizards/config/ConfigWizard.h"
#include "gui/wizards/config/WizPageConfigReaders.h"
#include "gui/wizards/ReaderLogonDlg.h"
#include "platform/base/Text.h"
#include "platform/registry/Registry.h"
#include "platform/resources/ResourceModule.h"
#include "sim/SimBus.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

// Drives the real wizard, unattended, against simulated readers on a bus in the same process. main
// sets up a scratch registry, the bus and the COM classes, then leaves the work to two timers: one
// walks the pages stage by stage, the other waits for the short moment of the rate switch. When a
// reader's code is asked for, the context's launcher shows, grabs and answers the dialog in an
// event loop of its own. Teardown runs in a fixed order, and the exit code counts the failed grabs
// of the two timers.
template <class T>
DWORD Register()
{
  CComPtr<IClassFactory> factory;
  // ATL's class factory takes the class's creator function as its void pointer argument, so the
  // factory can make T without any registration on the machine.
  T::_ClassFactoryCreatorClass::CreateInstance(reinterpret_cast<void*>(&T::_CreatorClass::CreateInstance),
                                               IID_IClassFactory, reinterpret_cast<void**>(&factory));
  DWORD cookie = 0;
  // COM keeps its own reference to the factory, which therefore outlives the local pointer until
  // the cookie is revoked at the end of main.
  CoRegisterClassObject(T::GetObjectCLSID(), factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  return cookie;
}

// Answers every question with No and says what it was asked.
class PrintingMessageBox : public quarn::shell::IMessageBoxService {
public:
  // Returns at once instead of opening a box, since nobody is there to click it away.
  quarn::shell::MessageAnswer Show(QWidget*, UINT id, const QString& text, quarn::shell::MessageIcon,
                                   quarn::shell::MessageButtons, const QString&) override
  {
    std::printf("message %u: %s\n", id, qPrintable(text));
    return quarn::shell::MessageAnswer::No;
  }
};

// grab() renders the widget itself, so windows lying over it do not show, and save() takes the
// format from the .png ending. The folder is not created here: if it is missing, the result is
// false.
bool Save(QWidget* window, const QString& path)
{
  const bool ok = window->grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
  return ok;
}

// Shows the reader's code question as the program would, grabs it with the wizard behind
// it, then answers with the reader's code.
class CodeQuestion : public quarn::shell::IDialogLauncher {
public:
  CodeQuestion(quarn::shell::AppContext& context, QString folder, QWidget*& wizard)
    : m_context(context), m_folder(std::move(folder)), m_wizard(wizard)
  {
  }
  int Run(QWidget* owner, const quarn::shell::DialogRequest& request) override
  {
    // Any other dialog is left unshown and answered with -1, which is neither Accepted nor
    // Rejected. The reader is tested too because it is dereferenced below.
    if (request.id != quarn::shell::DialogId::ReaderLogon || !request.reader)
      return -1;
    CReaderLogonDlg dialog(m_context, *request.reader, owner);
    // show() instead of exec(), which would not return before the dialog was answered and so leave
    // no chance to grab it. The rounds of events after it let the layout and painting happen
    // first.
    dialog.show();
    for (int i = 0; i < 20; ++i)
      QApplication::processEvents();
    // The first question keeps the plain names; a later one is numbered.
    const QString suffix = ++m_asked > 1 ? QStringLiteral("-%1").arg(m_asked) : QString();
    if (m_wizard)
      Save(m_wizard, m_folder + QStringLiteral("/config-readers-code-behind%1.png").arg(suffix));
    Save(&dialog, m_folder + QStringLiteral("/config-readers-code%1.png").arg(suffix));
    // Must be the code main gives reader 1, or the simulated reader refuses the logon.
    dialog.findChild<QLineEdit*>(QStringLiteral("codeEdit"))->setText(QStringLiteral("2468"));
    // Saved, so that the logon after the switch takes the stored code without asking again.
    dialog.findChild<QCheckBox*>(QStringLiteral("saveCode"))->setChecked(true);
    dialog.findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    // The logon runs on a worker: the answer is the dialog's once it ended, as with exec().
    QDeadlineTimer deadline(30000);
    // Keeps events flowing while the worker logs on; the deadline of 30 seconds keeps a logon that
    // never ends from holding up the run for good.
    while (dialog.isVisible() && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return dialog.result();
  }

private:
  quarn::shell::AppContext& m_context;
  QString m_folder;
  // A reference to main's pointer, because the launcher is made before the wizard: it sees the
  // wizard once main has set it, and null again after the wizard is gone.
  QWidget*& m_wizard;
  int m_asked = 0;
};

}  // namespace

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  if (!quarn::shell::EnterComEventLoop(&app))
    return 1;
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  const std::string language = QUARN_LANG_0409_DIR;
  SetResourceInstance(LoadResourceModuleW(std::u16string(language.begin(), language.end()).c_str()));

  // Registry stores and ports of a folder of our own; three readers on COM3, one at 9600.
  char tmpl[] = "/tmp/quarn-shots-XXXXXX";
  // mkdtemp writes the final name over the X's, so the template has to be a writable array.
  if (!mkdtemp(tmpl))
    return 1;
  const std::filesystem::path root = tmpl;
  std::filesystem::create_directories(root / "registry");
  quarn::platform::SetRegistryDirectory((root / "registry").string());
  {
    CRegistry ports;
    ports.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Ports", CRegistry::OpenCreate);
    // Every port name first leads to a path that nothing here creates; only COM3 is mapped to the
    // bus below.
    for (int n = 1; n <= 32; ++n)
      ports.SetString(quarn::platform::Utf8ToUtf16("COM" + std::to_string(n)).c_str(),
                      quarn::platform::Utf8ToUtf16((root / "none").string()).c_str());
    CRegistry network;
    // The 3 in the key is the number FindReaderNetwork asks for later. Addresses 0 to 6 cover the
    // readers at 1, 2 and 5 and leave silent ones between them.
    network.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Networks\\3", CRegistry::OpenCreate);
    network.SetString(u"Name", u"Main building");
    network.SetDWORD(u"StartAddress", 0);
    network.SetDWORD(u"EndAddress", 6);
  }
  quarn::sim::CSimBus bus;
  bus.Start();
  bus.MapComPort(3, (root / "com3").string());
  // Indexed by address, hence the empty entries: address 5 gives "Storage".
  const char* names[] = {"", "Entrance", "Office", "", "", "Storage"};
  for (BYTE a : {1, 2, 5}) {
    bus.AddReader(a);
    bus.Update(a, [&](quarn::sim::CSimReader& r) {
      r.serialNumber = 0x4A000 + a;
      r.name = names[a];
      r.installerPin = GetDefaultReaderAccessCode();
      r.versions.application = a == 2 ? 172 : 180;
      if (a == 1) {
        // At another rate, with a code of its own: asked for before its rate is changed.
        r.lineSpeed = 9600;
        r.installerPin = 2468;
      }
    });
  }
  // The classes have to be registered before CoCreateInstance asks for the application below; the
  // cookies are kept to revoke them afterwards.
  const DWORD cookies[] = {Register<CApplication>(), Register<CReaderNetwork>(),     Register<CProximityReader>(),
                           Register<CCollection>(),  Register<CParameterDatabase>(), Register<CParameter>()};

  quarn::shell::AppContext context;
  PrintingMessageBox messages;
  context.messageBox = &messages;
  QWidget* shownWizard = nullptr;
  CodeQuestion question(context, folder, shownWizard);
  context.launcher = &question;
  context.oem = std::make_unique<COEMInfo>();
  context.oem->Read();
  context.options = std::make_unique<COptionsInfo>();
  context.options->SynchronizeClock = false;
  CoCreateInstance(CLSID_Application, nullptr, CLSCTX_ALL, IID_IApplication, reinterpret_cast<void**>(&context.api));
  CComPtr<IReaderNetwork> network;
  context.api->FindReaderNetwork(3, &network);

  int failures = 0;
  {
    // The enclosing block destroys the wizard and both timers before the API pointer is released
    // and the classes are revoked.
    CConfigurationWizard wizard(context, false, false, true);
    wizard.show();
    shownWizard = &wizard;
    auto press = [&](const char* name) {
      if (auto* button = wizard.findChild<QPushButton*>(QString::fromLatin1(name)))
        button->click();
    };
    // The cast is unchecked, so 457 has to stay the ID of the readers page.
    auto* readers = static_cast<CWizPageConfigReaders*>(wizard.GetPage(wizard.GetPageIndexFromId(457)));
    int stage = 0;
    QTimer timer;
    // One stage per tick: each grabs the page now showing and then presses Next, so the page that
    // follows has until the next tick to appear. Returning early skips the increment and repeats
    // the stage.
    QObject::connect(&timer, &QTimer::timeout, [&] {
      switch (stage) {
      case 0:
        failures += !Save(&wizard, folder + QStringLiteral("/config-start.png"));
        press("nextButton");
        break;
      case 1:
        wizard.findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(QStringLiteral("Administrator"));
        wizard.findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText(QStringLiteral("secret"));
        wizard.findChild<QLineEdit*>(QStringLiteral("confirmEdit"))->setText(QStringLiteral("secret"));
        failures += !Save(&wizard, folder + QStringLiteral("/config-account.png"));
        press("nextButton");
        break;
      case 2:
        failures += !Save(&wizard, folder + QStringLiteral("/config-networks.png"));
        press("nextButton");
        break;
      case 3:
        // Nothing is pressed here, so the scan goes on and the next stage can wait for its end.
        failures += !Save(&wizard, folder + QStringLiteral("/config-readers-scanning.png"));
        break;
      case 4:
        if (!readers->IsDone())
          return;  // this stage again on the next tick
        failures += !Save(&wizard, folder + QStringLiteral("/config-readers-found.png"));
        press("nextButton");
        break;
      case 5:
        failures += !Save(&wizard, folder + QStringLiteral("/config-timeschemes.png"));
        press("nextButton");
        break;
      case 6:
        failures += !Save(&wizard, folder + QStringLiteral("/config-finish.png"));
        wizard.hide();
        app.quit();
        break;
      }
      ++stage;
    });
    timer.start(400);
    // The first network while its readers are switched to the preferred rate.
    bool switchSaved = false;
    QTimer watch;
    // Polls every 5 ms, as the switch may come and go between two ticks of the stage timer. The
    // list is looked up each time, and an empty one yields an empty text that does not match.
    // "Switching" is matched as English text, so it depends on the language module loaded above.
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* list = wizard.findChild<CProgressListViewCtrl*>(QStringLiteral("readerList"));
      if (switchSaved || !list || list->ProgressColumn() < 0 ||
          !list->model()->index(0, 2).data().toString().startsWith(QStringLiteral("Switching")))
        return;
      // Set before the grab, so that only the first sighting is saved.
      switchSaved = true;
      failures += !Save(&wizard, folder + QStringLiteral("/config-readers-switching.png"));
    });
    watch.start(5);
    app.exec();
    if (!switchSaved)
      std::printf("the switch was not seen\n");
  }
  shownWizard = nullptr;
  // The application object has to go before its class is revoked and COM is left.
  context.api.Release();
  for (DWORD cookie : cookies)
    CoRevokeClassObject(cookie);
  // The bus stops before the folder is removed, since its COM3 path lies inside it.
  bus.Stop();
  quarn::platform::SetRegistryDirectory("");
  std::filesystem::remove_all(root);
  quarn::shell::LeaveComEventLoop();
  return failures;
}
