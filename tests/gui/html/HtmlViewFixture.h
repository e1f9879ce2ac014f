// Simulated readers behind the real API, the program's own Application as the pages'
// window.external, the English texts, and an HTML view on the offscreen platform whose
// pages are shown by the time a command that shows one returns.
#pragma once

#include "GuiReaderFixture.h"
#include "PageWaits.h"

#include "api/objects/AccessControl.h"
#include "api/objects/Event.h"
#include "api/objects/EventDatabase.h"
#include "api/objects/HardwareControl.h"
#include "api/objects/Holiday.h"
#include "api/objects/MemoryAccess.h"
#include "api/objects/TimeBlock.h"
#include "api/objects/TimeScheme.h"
#include "api/objects/User.h"
#include "api/objects/UserDatabase.h"
#include "api/objects/UserGroup.h"

#include "gui/shell/startup/AppContext.h"
#include "gui/shell/automation/Application.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/LogonAccount.h"
#include "gui/shell/base/NetworkInfo.h"
#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/html/HTMLView.h"

#include <QRegularExpression>

#include <memory>

#include <ostream>

// Failure messages show texts as texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
  *out << '"' << text.toStdString() << '"';
}

namespace quarn::test {

class HtmlViewFixture : public GuiReaderTest {
protected:
  static constexpr SHORT kPort = 3;

  void SetUp() override
  {
    GuiReaderTest::SetUp();
    RegisterReaderExportProgIds();
    bus = &AddBus(kPort, {1, 2});
    for (BYTE a : {1, 2})
      SetReader(a, [a](quarn::sim::CSimReader& r) {
        r.serialNumber = 1000 + a;
        r.name = a == 1 ? "Entrance" : "Office";
      });
    context.api = Connect({kPort});
    context.oem = std::make_unique<COEMInfo>();
    context.options = std::make_unique<COptionsInfo>();
    context.launcher = nullptr;  // the pages' own tests plug one in
    context.fileDialog = nullptr;
    context.locale = nullptr;
    context.MakeCurrent();
    ASSERT_EQ(S_OK, quarn::shell::CApplication::RegisterClassObjects());
    ASSERT_EQ(S_OK, CoCreateInstance(quarnlib::CLSID_Application, nullptr, CLSCTX_ALL, IID_IDispatch,
                                     reinterpret_cast<void**>(&context.hostApplication)));
    view = std::make_unique<quarn::shell::CHTMLView>(context, QStringLiteral("Welcome"),
                                                     quarn::shell::HtmlViewServices{&files, nullptr, {}});
    ASSERT_TRUE(view->Create(nullptr, 0));
    CompletePageReads(*view);
    view->Browser()->resize(800, 900);
  }
  void TearDown() override
  {
    view.reset();
    // A worker the view left running ends before the readers and the program go.
    EXPECT_TRUE(QTest::qWaitFor([] { return quarn::shell::CBackgroundCall::LeftRunning() == 0; }, 30000));
    context.currentReader = nullptr;
    context.currentNetwork = nullptr;
    record.reset();
    network.reset();
    context.hostApplication.Release();
    context.api.Release();
    quarn::shell::CApplication::RevokeClassObjects();
    GuiReaderTest::TearDown();
  }

  void SetReader(BYTE address, const std::function<void(quarn::sim::CSimReader&)>& change)
  {
    ASSERT_TRUE(bus->Update(address, change));
  }
  // Makes the reader at the address the current one and shows its page.
  bool ShowReader(BYTE address)
  {
    record = std::make_unique<CReaderInfo>(Reader(kPort, address), 0);
    context.currentReader = record.get();
    return view->DoCommand(quarn::shell::pcShowPage, QStringLiteral("ReaderInfo.htm"), 1);
  }

  // The program's search for the users of levels 0 to 15 (the upper half of the range) on
  // every reader.
  void SearchEveryUser()
  {
    VARIANT_BOOL ok = VARIANT_FALSE;
    CComVariant missing;
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    ASSERT_EQ(S_OK, m_app->Search(static_cast<ESearchFlags>(sfUsers), missing, CComVariant(0x0F000000), missing,
                                  missing, &ok));
  }

  // Save of a reader's page writes its file on a worker: true once it has ended.
  bool Saved() const
  {
    return QTest::qWaitFor([this] { return !view->IsSaving(); }, 30000);
  }

  // The value cell of the row labelled with text id, without its link; null when the page
  // has no such row.
  QString Row(UINT labelId) const
  {
    const QString label = QRegularExpression::escape(quarn::shell::ResourceString(labelId));
    const QRegularExpression row(QStringLiteral("class=\"infoitem\"[^>]*>") + label +
                                 QStringLiteral("</td><td class=\"infovalue\">(.*?)</td></tr>"));
    const QRegularExpressionMatch match = row.match(view->PageHtml());
    if (!match.hasMatch())
      return QString();
    return match.captured(1).remove(QRegularExpression(QStringLiteral("<[^>]*>")));
  }
  static QString Text(UINT id) { return quarn::shell::ResourceString(id); }

  std::unique_ptr<CReaderInfo> record;
  std::unique_ptr<CNetworkInfo> network;
  std::unique_ptr<quarn::shell::CHTMLView> view;
};

}  // namespace quarn::test
