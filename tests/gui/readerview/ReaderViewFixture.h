// The reader view over the real API and simulated readers, with panes that record how the
// view calls them.
#pragma once

#include "tests/gui/base/GuiReaderFixture.h"
#include "ReaderWaits.h"

#include "api/objects/EventDatabase.h"
#include "api/objects/UserDatabase.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/TimeSchemeInfo.h"
#include "gui/shell/frame/ReaderView.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace quarn::test {

// Every call a pane receives, in order, as "<pane>:<call>".
struct PaneLog {
  // The calls of all panes go into one list, so a test can check the order between panes as well
  // as within one.
  std::vector<std::string> calls;
  void Add(const std::string& call) { calls.push_back(call); }
};

class RecordingPane : public quarn::shell::CPaneBase {
public:
  RecordingPane(std::string name, PaneLog& log) : m_name(std::move(name)), m_log(log) {}
  // The window also has a Qt parent. Deleting it here takes it out of the parent's children, so
  // the parent does not delete it a second time.
  ~RecordingPane() override { delete m_hWnd.data(); }
  bool Create(QWidget* parent, int style) override
  {
    m_log.Add(m_name + ":Create(" + std::to_string(style) + ")");
    m_hWnd = new QWidget(parent);
    return true;
  }
  bool Activate() override
  {
    m_log.Add(m_name + ":Activate");
    return true;
  }
  bool Deactivate(int flag) override
  {
    m_log.Add(m_name + ":Deactivate(" + std::to_string(flag) + ")");
    return true;
  }
  bool DoCommand(int command, const QVariant& argument, qintptr extra) override
  {
    // A call on pane "Users" with command 5, argument "x" and extra 0 is logged as
    // "Users:DoCommand(5,x,0)". An argument that has no string form leaves the middle part empty.
    m_log.Add(m_name + ":DoCommand(" + std::to_string(command) + "," + argument.toString().toStdString() + "," +
              std::to_string(extra) + ")");
    return true;
  }
  const std::string& Name() const { return m_name; }
  // It starts at -99 because -1 is a real folder value, the one given for every user.
  int folder = -99;  // the last folder value given

private:
  std::string m_name;
  PaneLog& m_log;
};

class ReaderViewTest : public GuiReaderTest {
protected:
  static constexpr SHORT kPortA = 3;
  static constexpr SHORT kPortB = 4;
  static constexpr LONG kInstallerCode = 1111;

  void SetUp() override
  {
    GuiReaderTest::SetUp();
    // The table is filled before a test calls Open, which hands it to the view.
    PlugPanes();
  }
  void TearDown() override
  {
    // The view goes first, while the host widget, the pane table and the log it works with still
    // exist. The base fixture is torn down last.
    view.reset();
    host.reset();
    GuiReaderTest::TearDown();
  }

  void PlugPanes()
  {
    using quarn::shell::PaneKind;
    // The lambdas stay in the table after this call returns, so they copy the two name pointers,
    // which point to string literals. They also capture the fixture, whose log they write to.
    const auto plug = [this](PaneKind kind, const char* one, const char* all) {
      panes.Plug(
          kind,
          [this, one, all](bool allReaders) { return std::make_unique<RecordingPane>(allReaders ? all : one, log); },
          [this](quarn::shell::CPaneBase& pane, int value) {
            // The cast holds because the factory plugged in for the same kind makes only
            // RecordingPane objects.
            auto& recording = static_cast<RecordingPane&>(pane);
            recording.folder = value;
            log.Add(recording.Name() + ":Folder(" + std::to_string(value) + ")");
          });
    };
    plug(PaneKind::HtmlView, "Html", "Html");
    plug(PaneKind::Events, "Events", "EventsAll");
    plug(PaneKind::Users, "Users", "UsersAll");
    plug(PaneKind::Parameters, "Parameters", "Parameters");
    plug(PaneKind::TimeSchemes, "TimeSchemes", "TimeSchemes");
  }

  // Readers at the addresses of a bus behind the port, serial number 1000 * port + address,
  // named "R<port>.<address>", each with its installer code stored for the program.
  void AddReaders(SHORT port, const std::vector<BYTE>& addresses)
  {
    // Call this before Open, which connects only the ports noted so far. Port 3 with address 2
    // gives serial number 3002 and the name "R3.2".
    auto& bus = AddBus(port, addresses);
    for (BYTE a : addresses)
      ASSERT_TRUE(bus.Update(a, [port, a](quarn::sim::CSimReader& r) {
        r.serialNumber = 1000u * static_cast<DWORD>(port) + a;
        r.name = "R" + std::to_string(port) + "." + std::to_string(a);
        r.installerPin = kInstallerCode;
        r.userPin = 2222;
      }));
    // Both lists grow together: entry i of one belongs to entry i of the other, and StoreCodes
    // relies on that.
    m_ports.push_back(port);
    m_addresses.push_back(addresses);
  }

  // Needs the API connected, because each record is built from its reader object. A failed
  // assertion leaves only this helper, not the test that called it.
  void StoreCodes()
  {
    for (size_t i = 0; i < m_ports.size(); ++i)
      for (BYTE a : m_addresses[i]) {
        CReaderInfo record(Reader(m_ports[i], a), 0);
        record.SetPassword(2, kInstallerCode);
        ASSERT_TRUE(record.Save());
      }
  }

  static void SetUseTimeSchemes(bool use)
  {
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS,
              key.Open(HKEY_LOCAL_MACHINE, u"Software\\Tarvelo\\Quarn\\Configuration", CRegistry::OpenCreate));
    ASSERT_EQ(ERROR_SUCCESS, key.SetDWORD(u"UseTimeSchemes", use ? 1 : 0));
  }
  static void DefineScheme(SHORT id, const std::u16string& name)
  {
    CTimeSchemeInfo scheme;
    scheme.SetId(id);
    scheme.SetName(name);
    scheme.SetKind(CTimeSchemeInfo::kNoPeriods);
    ASSERT_TRUE(scheme.Save());
  }
  static void SetViewSetting(const char16_t* name, DWORD value)
  {
    CRegistry key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_CURRENT_USER, u"Software\\Tarvelo\\Quarn", CRegistry::OpenCreate));
    ASSERT_EQ(ERROR_SUCCESS, key.SetDWORD(name, value));
  }

  // Connects the API to the buses and opens the view (mode: "LastView").
  void Open(int mode = 1, bool storeCodes = true)
  {
    context.api = Connect(m_ports);
    if (storeCodes)
      StoreCodes();
    // Written before the view is constructed, so the setting is in place from its start.
    SetViewSetting(u"LastView", static_cast<DWORD>(mode));
    host = std::make_unique<QWidget>();
    host->resize(500, 400);
    view = std::make_unique<quarn::shell::CReaderViewAdvanced>(context, panes, host.get());
    CompleteReaderWaits(*view);
    view->resize(240, 500);
    view->show();
  }

  std::vector<int> LocationKinds() const
  {
    std::vector<int> kinds;
    for (const auto& entry : view->Locations())
      kinds.push_back(entry.kind);
    return kinds;
  }
  // The index of the n-th location entry of a kind.
  int LocationIndex(int kind, int n = 0) const
  {
    const auto entries = view->Locations();
    // The count goes down only on entries of the wanted kind, since the comparison is skipped for
    // others. With kinds N r N r, asking for r with n = 1 passes index 1 and returns 3. Too few
    // matches give -1.
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].kind == kind && n-- == 0)
        return static_cast<int>(i);
    return -1;
  }
  int CurrentView() const
  {
    int extra = 0;
    return view->GetCurrentView(&extra);
  }
  std::string ActiveName() const
  {
    // The cast gives null when no pane is active or the active one is not a RecordingPane, such as
    // a place-holder; both yield an empty name.
    auto* pane = dynamic_cast<RecordingPane*>(view->ActivePane());
    return pane ? pane->Name() : std::string();
  }

  quarn::shell::CPaneTable panes;
  PaneLog log;
  std::unique_ptr<QWidget> host;
  // Declared after the table, the log and the host, so it is destroyed before them even if
  // TearDown did not reset it.
  std::unique_ptr<quarn::shell::CReaderViewAdvanced> view;

private:
  std::vector<SHORT> m_ports;
  std::vector<std::vector<BYTE>> m_addresses;
};

}  // namespace quarn::test
