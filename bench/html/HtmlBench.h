// What the HTML view's benchmarks share: the application (its event loop's steps timed),
// the markup of a search results page as its scripts write it (card holders of two readers,
// each reader's rows in tables of 50 under a title and a header row, as the program's page
// does), and an HTML view showing it from a temporary OEM start page, without the readers
// behind the search.
#pragma once

#include "GuiSteps.h"

#include "gui/shell/html/HTMLView.h"
#include "gui/shell/startup/AppContext.h"
#include "gui/shell/startup/OEMInfo.h"

#include "platform/registry/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <ctime>
#include <memory>

namespace quarn::bench {

inline QString SearchResultsMarkup(int rows)
{
  const QString table = QStringLiteral("<table class=\"box\" width=\"100%\" cellspacing=\"0\" cellpadding=\"3\">");
  const char* const widths[] = {"4%", "18%", "12%", "30%", "18%", "18%"};
  const char* const headings[] = {"Card number", "Facility code", "Name", "Card type", "Level"};
  QString html = QStringLiteral(
      "<html>\n<head>\n<title>Quarn Manager</title>\n"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"res:STYLESHEET.CSS\">\n"
      "</head>\n<body>\n");
  const int perReader = (rows + 1) / 2;
  for (int reader = 0; reader < 2; ++reader) {
    const int count = reader == 0 ? perReader : rows - perReader;
    if (count <= 0)
      continue;
    if (reader > 0)
      html += QStringLiteral("<p class=\"gap\">&nbsp;</p>");
    html += table + QStringLiteral("<tr><td class=\"infotitle\" colspan=\"6\">") +
            (reader == 0 ? QStringLiteral("Office") : QStringLiteral("Entrance")) +
            QStringLiteral("</td></tr><tr class=\"infoheader\"><td class=\"infoheader\" width=\"4%\">&nbsp;</td>");
    for (int c = 0; c < 5; ++c)
      html += QStringLiteral("<td class=\"infoheader\" width=\"%1\">%2</td>")
                  .arg(QLatin1String(widths[c + 1]), QLatin1String(headings[c]));
    html += QStringLiteral("</tr>");
    for (int row = 0; row < count; ++row) {
      if (row > 0 && row % 50 == 0)
        html += QStringLiteral("</table>") + table;
      const bool first = row > 0 && row % 50 == 0;
      const auto cell = [&](int column, const QString& markup) {
        return first ? QStringLiteral("<td width=\"%1\">%2</td>").arg(QLatin1String(widths[column]), markup)
                     : QStringLiteral("<td>%1</td>").arg(markup);
      };
      const int id = (reader + 1) * 100000 + count - 1 - row;
      html += QStringLiteral("<tr class=\"infoitem%1\">").arg(row % 2) +
              cell(0, QStringLiteral("<img src=\"res:GIF/USER_NORMAL.GIF\" width=\"16\" height=\"16\">")) +
              cell(1, QStringLiteral("%1").arg(id, 9, 10, QLatin1Char('0'))) + cell(2, QString()) +
              cell(3, QStringLiteral("Holder %1").arg(id)) + cell(4, QStringLiteral("Card")) +
              cell(5, QStringLiteral("Normal user")) + QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table>");
  }
  return html + QStringLiteral("\n</body>\n</html>\n");
}

// The markup written as a page in a temporary folder.
struct PageFile {
  explicit PageFile(const QString& html)
  {
    QFile file(folder.filePath(QStringLiteral("Results.htm")));
    ok = folder.isValid() && file.open(QIODevice::WriteOnly) && file.write(html.toUtf8()) >= 0;
  }
  QString Path() const { return folder.filePath(QStringLiteral("Results.htm")); }
  QTemporaryDir folder;
  bool ok = false;
};

inline CTimedApplication& HtmlBenchApp()
{
  static CTimedApplication& app = [](CTimedApplication& made) -> CTimedApplication& {
    static QTemporaryDir registry;
    quarn::platform::SetRegistryDirectory(registry.path().toStdString());
    return made;
  }(TimedApp("bench_html"));
  return app;
}

// The processor time the calling thread has used, in seconds.
inline double ThreadCpuSeconds()
{
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// An HTML view (800 x 600, shown) that reads the results page of rows card holders.
struct ResultsView {
  explicit ResultsView(int rows, quarn::shell::HtmlViewServices services = {})
    : markup((HtmlBenchApp(), SearchResultsMarkup(rows))), file(markup)
  {
    context.oem = std::make_unique<COEMInfo>();
    context.oem->StartPageLocation =
        QDir(QCoreApplication::applicationDirPath()).relativeFilePath(file.folder.path()).toStdU16String();
    context.oem->StartPage = u"Results.htm";
    view = std::make_unique<quarn::shell::CHTMLView>(context, QStringLiteral("Welcome"), std::move(services));
    view->Create(nullptr, 0);
    view->Browser()->resize(800, 600);
    view->Browser()->show();
  }
  bool Show() { return view->Navigate(file.Path(), false); }
  bool Shown() const { return !view->IsReading() && !view->IsFilling(); }

  QString markup;
  PageFile file;
  quarn::shell::AppContext context;
  std::unique_ptr<quarn::shell::CHTMLView> view;
};

}  // namespace quarn::bench
