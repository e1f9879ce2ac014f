// The assembled program on simulated readers: the run object wired by the same function the
// program's entry calls, its main window made by the factory that wiring set, an
// administrator with the installer level logged on, and three logged-on readers on one
// line. The context's services are the test's: message boxes and file dialogs answer from
// a script, the dialog launcher passes every request to the program's own dialog table and
// notes it, and a zero-delay timer notes and closes each modal window that opens, so that
// nothing waits for an operator.
#pragma once

#include "ReaderWaits.h"
#include "FakeServices.h"
#include "GuiReaderFixture.h"

#include "ProgramWiring.h"

#include "api/objects/AccessControl.h"
#include "api/objects/Event.h"
#include "api/objects/EventDatabase.h"
#include "api/objects/HardwareControl.h"
#include "api/objects/Holiday.h"
#include "api/objects/MemoryAccess.h"
#include "gui/shell/automation/Application.h"
#include "gui/shell/startup/ComEventLoop.h"
#include "gui/shell/services/DialogTable.h"
#include "QuarnLib.h"
#include "gui/shell/startup/WTLApplication.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/frame/MainFrame.h"
#include "gui/shell/frame/ReaderView.h"
#include "gui/wizards/PropertySheetEx.h"

#include "platform/registry/Registry.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quarn::test {

// Closes every modal window as soon as it is up, from a zero-delay timer, and notes what
// it closed: the window's class, caption and, for a tabbed sheet or wizard, its page.
class ModalCloser {
public:
  struct Seen {
    QString window;
    QString title;
    int page = -1;
  };

  ModalCloser()
  {
    m_timer.setInterval(0);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal)
        return;
      if (modal != m_last) {
        m_last = modal;
        Seen entry{QString::fromLatin1(modal->metaObject()->className()), modal->windowTitle()};
        if (auto* sheet = qobject_cast<CPropertySheetEx*>(modal))
          entry.page = sheet->GetActiveIndex();
        seen.push_back(entry);
        if (inspect)
          inspect(modal);
      }
      if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
      else
        modal->close();
    });
    m_timer.start();
  }

  std::vector<Seen> seen;
  // Looks at each window before it is closed (screenshots, contents).
  std::function<void(QWidget* window)> inspect;

private:
  QTimer m_timer;
  QPointer<QWidget> m_last;
};

// Passes requests on to the program's dialog table and notes them with their results.
class RecordingLauncher : public quarn::shell::IDialogLauncher {
public:
  struct Request {
    quarn::shell::DialogRequest request;
    int result = 0;
  };
  explicit RecordingLauncher(quarn::shell::IDialogLauncher& inner) : m_inner(inner) {}

  int Run(QWidget* owner, const quarn::shell::DialogRequest& request) override
  {
    const int result = m_inner.Run(owner, request);
    requests.push_back({request, result});
    return result;
  }

  std::vector<Request> requests;

private:
  quarn::shell::IDialogLauncher& m_inner;
};

class AssembledProgramTest : public GuiReaderTest {
protected:
  static constexpr SHORT kPort = 3;
  static constexpr LONG kInstallerPin = 4321;

  void SetUp() override
  {
    GuiReaderTest::SetUp();
    // As the program's entry does: the GUI thread serves the API's calls and events.
    DeliverEvents();
    ASSERT_EQ(S_OK, quarn::shell::CApplication::RegisterClassObjects());

    // Every menu item shows: the network wizard and the boot-loader item are asked for.
    CRegistry user;
    ASSERT_EQ(ERROR_SUCCESS, user.Open(HKEY_CURRENT_USER, u"Software\\Tarvelo\\Quarn", CRegistry::OpenCreate));
    user.SetDWORD(u"ShowNetworkWizard", 1);
    user.SetDWORD(u"ShowActivateBootloader", 1);

    bus = &AddBus(kPort, {1, 2, 3});
    const char* names[] = {"Entrance", "Store", "Office"};
    for (BYTE address : {1, 2, 3})
      bus->Update(address, [&](quarn::sim::CSimReader& r) {
        r.versions.application = 170;
        r.installerPin = kInstallerPin;
        r.name = names[address - 1];
      });

    program = std::make_unique<quarn::shell::CWTLApplication>();
    quarn::app::WireProgram(*program);
    program->Dialogs().SetMissingHandler([this](quarn::shell::DialogId id) { missing.push_back(id); });
    launcher = std::make_unique<RecordingLauncher>(program->Dialogs());
    closer = std::make_unique<ModalCloser>();

    quarn::shell::AppContext& c = program->Context();
    c.MakeCurrent();
    c.oem = std::make_unique<COEMInfo>();
    c.oem->WebAddress = u"https://quarn.example/";
    c.options = std::make_unique<COptionsInfo>();
    c.options->SynchronizeClock = false;
    c.options->SynchronizeClockAfterReset = false;
    c.messageBox = &messages;
    c.launcher = launcher.get();
    c.fileDialog = &files;
    c.locale = &locale;

    // The administrator logged on at the installer level, stored as the account list reads it.
    auto account = std::make_shared<CLogonAccount>();
    account->SetName(u"Ann");
    account->SetRights(LOGON_RIGHT_USER | LOGON_RIGHT_INSTALLER | LOGON_RIGHT_ADMINISTRATOR);
    account->SetPassword(u"secret1", false);
    ASSERT_TRUE(account->Save());
    account->SetLevel(LOGON_LEVEL_INSTALLER);
    c.currentAccount = account;

    c.api = Connect({kPort});
    for (BYTE address : {1, 2, 3}) {
      VARIANT_BOOL ok = VARIANT_FALSE;
      ASSERT_EQ(S_OK, Reader(kPort, address)->Logon(llInstaller, kInstallerPin, VARIANT_FALSE, &ok));
      ASSERT_EQ(ok, VARIANT_TRUE);
    }
    ASSERT_EQ(S_OK, CoCreateInstance(quarnlib::CLSID_Application, nullptr, CLSCTX_ALL, IID_IDispatch,
                                     reinterpret_cast<void**>(&c.hostApplication)));
    OpenFrame();
  }

  void TearDown() override
  {
    frame.reset();
    closer.reset();
    if (program) {
      program->Context().currentReader = nullptr;
      program->Context().hostApplication.Release();
      program->Context().api.Release();
    }
    QCoreApplication::processEvents();
    program.reset();
    quarn::shell::CApplication::RevokeClassObjects();
    GuiReaderTest::TearDown();
  }

  // A main window from the factory the wiring set.
  void OpenFrame()
  {
    frame.reset();
    logOff = false;
    frame = program->mainFrameFactory(program->Context(), &logOff);
    ASSERT_TRUE(frame);
    mainFrame = qobject_cast<quarn::shell::CMainFrame*>(frame.get());
    if (mainFrame)
      CompleteReaderWaits(*mainFrame);
    ASSERT_NE(mainFrame, nullptr) << "the wiring gives the program its main frame";
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  }

  quarn::shell::CReaderViewAdvanced& View() { return *mainFrame->GetReaderView(); }

  // Selects the location of that kind (the n-th of its kind) in the location list.
  bool SelectLocationEntry(int kind, int nth = 0)
  {
    auto* combo = View().findChild<QComboBox*>();
    const auto entries = View().Locations();
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].kind == kind && nth-- == 0) {
        combo->setCurrentIndex(static_cast<int>(i));
        QCoreApplication::processEvents();
        return View().SelectedLocationKind() == kind;
      }
    return false;
  }

  // The first reader's information page, with the reader's facts read and the readers
  // counted: no count runs, or one arrived while the wait ran. The idle update (which the wait
  // runs) counts again a second after the last count began, so on a loaded line, where a count
  // takes about that long, a moment when none runs may never come. On failure it says what it
  // saw.
  ::testing::AssertionResult ShowReaderPage()
  {
    if (View().SelectedLocationKind() != 4098 && !SelectLocationEntry(4098))
      return ::testing::AssertionFailure() << "no reader location could be selected";
    if (View().GetCurrentView(nullptr) != 4098 && !View().SelectView(4098, -1))
      return ::testing::AssertionFailure() << "the reader's information page could not be selected";
    bool counted = false;
    const QMetaObject::Connection arrived = QObject::connect(mainFrame, &quarn::shell::CMainFrame::readerCountArrived,
                                                             [&counted] { counted = true; });
    mainFrame->UpdateCommandStates();
    const auto ready = [this, &counted] {
      return (counted || !mainFrame->IsCountingReaders()) && !mainFrame->IsReadingReaderFacts() &&
             mainFrame->CurrentFacts().readerCount > 0 &&
             mainFrame->Action(quarn::shell::ID_READER_OPEN_DOOR)->isEnabled();
    };
    // The bound only ends a hang: a loaded machine takes long over the line's exchanges.
    const bool shown = QTest::qWaitFor(
        [this, &ready] {
          mainFrame->UpdateCommandStates();
          return ready();
        },
        60000);
    QObject::disconnect(arrived);
    if (shown)
      return ::testing::AssertionSuccess();
    const quarn::shell::CommandFacts facts = mainFrame->CurrentFacts();
    return ::testing::AssertionFailure() << "the reader's page did not settle: a count arrived " << counted
                                         << ", counting " << mainFrame->IsCountingReaders() << ", reader count "
                                         << facts.readerCount << ", reading facts " << mainFrame->IsReadingReaderFacts()
                                         << ", Open door enabled "
                                         << mainFrame->Action(quarn::shell::ID_READER_OPEN_DOOR)->isEnabled()
                                         << " (reader " << facts.reader.exists << ", API reader "
                                         << facts.reader.hasApiReader << ", basic " << facts.reader.basic
                                         << ", locating " << facts.reader.locating << ", version "
                                         << facts.reader.version << ")";
  }

  std::unique_ptr<quarn::shell::CWTLApplication> program;
  std::unique_ptr<RecordingLauncher> launcher;
  std::unique_ptr<ModalCloser> closer;
  std::vector<quarn::shell::DialogId> missing;
  std::unique_ptr<QWidget> frame;
  quarn::shell::CMainFrame* mainFrame = nullptr;
  bool logOff = false;
};

}  // namespace quarn::test
