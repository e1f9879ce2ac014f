// The events pane's list printed as the pane prints it (PrintCollection through the main
// window's pane printer) to a PDF file: every page under the list's headings, every event's
// row once and whole on one page, in the one-reader and the all-readers form.
#include "EventsFixture.h"
#include "FakeFrame.h"
#include "PanePrint.h"
#include "PaneTextIds.h"
#include "PrintedPages.h"

#include "gui/panes/CollectionExport.h"
#include "gui/shell/base/BstrText.h"
#include "gui/shell/html/PagePrintJobs.h"
#include "gui/shell/html/PagePrinter.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using quarn::test::ReaderSeconds;

// The main window's recorder with the program's pane printer, printing to a PDF file.
class PdfPrinterFrame : public quarn::test::FakeFrame {
public:
  quarn::shell::IPanePrinter& GetPrinter() override { return *pdf; }
  std::unique_ptr<quarn::shell::CHtmlPanePrinter> pdf;
};

class EventsPrint : public quarn::test::EventsReadersTest {
protected:
  void SetUp() override
  {
    EventsReadersTest::SetUp();
    ASSERT_TRUE(output.isValid());
    quarn::sim::CSimBus& bus = AddBus(kPort, {1});
    // A reader name that takes lines of its own in the all-readers form.
    SetUpReader(bus, 1, 601, "Side gate of the north building");
    // Security events of card holders, every third of a long name.
    bus.Update(1, [](quarn::sim::CSimReader& r) {
      for (int i = 0; i < 240; ++i) {
        std::string name = "Person" + std::to_string(1000 + i);
        if (i % 3 == 0)
          name += " whose name goes on and on, over two or three lines of the list";
        r.events.Add(quarn::sim::SimEventLog::User(ReaderSeconds(2026, 12, 1, 8) + 60 * static_cast<DWORD>(i),
                                                   static_cast<BYTE>(i % 2), 0x1000 + static_cast<DWORD>(i), 1, 0,
                                                   name));
      }
    });
    Connect({kPort});
    m_reader = Reader(kPort, 1);
    ASSERT_TRUE(m_reader);
    LogOn(m_reader);
    CComPtr<IEventDatabase> database;
    ASSERT_EQ(S_OK, m_reader->get_EventDatabase(&database));
    LONG n = 0;
    ASSERT_EQ(S_OK, database->CollectEvents(VARIANT_FALSE, -1, VARIANT_FALSE, &n));
    ASSERT_EQ(S_OK, database->get_Events(&m_events));
    device = std::make_unique<quarn::test::PdfPrintDevice>(output.path());
    frame.pdf = std::make_unique<quarn::shell::CHtmlPanePrinter>(device.get(), &context);
    context.frame = &frame;
  }
  void TearDown() override
  {
    m_events.Release();
    m_reader.Release();
    EventsReadersTest::TearDown();
  }

  // The events, each keyed by its card holder's first name word, with its description (and
  // its reader's name in the all-readers form).
  std::vector<quarn::test::PrintedRow> Rows(bool allReaders) const
  {
    CComBSTR readerName;
    EXPECT_EQ(S_OK, m_reader->get_Name(&readerName));
    std::vector<quarn::test::PrintedRow> rows;
    CComVariant item;
    for (HRESULT hr = m_events->get_FirstItem(&item); hr == S_OK; hr = m_events->get_NextItem(&item)) {
      CComPtr<IEvent> event;
      item.pdispVal->QueryInterface(IID_IEvent, reinterpret_cast<void**>(&event));
      item.Clear();
      CComPtr<IUser> user;
      CComBSTR name, description;
      EXPECT_EQ(S_OK, event->get_User(&user));
      EXPECT_EQ(S_OK, user->get_Name(&name));
      EXPECT_EQ(S_OK, event->get_Description(&description));
      const QStringList words = quarn::test::PrintedWords(
          quarn::shell::FromBstr(name) + QLatin1Char(' ') + quarn::shell::FromBstr(description) +
          (allReaders ? QLatin1Char(' ') + quarn::shell::FromBstr(readerName) : QString()));
      rows.push_back({words.value(0), words});
    }
    return rows;
  }

  static constexpr SHORT kPort = 3;
  QTemporaryDir output;
  std::unique_ptr<quarn::test::PdfPrintDevice> device;
  PdfPrinterFrame frame;
  CComPtr<IProximityReader> m_reader;
  CComPtr<ICollection> m_events;
};

TEST_F(EventsPrint, EveryPageHoldsTheHeadingsAndEveryRowWhole)
{
  for (const bool allReaders : {false, true}) {
    SCOPED_TRACE(allReaders ? "all readers" : "one reader");
    const auto rows = Rows(allReaders);
    ASSERT_EQ(rows.size(), 240u);
    QFile::remove(device->PrintPath());
    // As the security events' pane prints them.
    ASSERT_TRUE(PrintCollection(
        nullptr, context, quarn::shell::text::kEvents, allReaders, false, false, [this] { return m_events; },
        allReaders ? 0 : ftSimpleData, (allReaders ? ecReader : 0) | ecEventUserName));
    ASSERT_TRUE(QTest::qWaitFor([this] { return frame.pdf->Jobs().Printing() == 0; }, 60000));
    QStringList headings{QStringLiteral("Date"), QStringLiteral("Name"), QStringLiteral("Description")};
    if (allReaders)
      headings << QStringLiteral("Reader");
    EXPECT_TRUE(quarn::test::ListPrintedWhole(quarn::test::PdfPageTexts(device->PrintPath()), headings, rows));
    EXPECT_TRUE(quarn::test::HeadingsShow(device->PrintPath(), headings));
  }
}

}  // namespace
