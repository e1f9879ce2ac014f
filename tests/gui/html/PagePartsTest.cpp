// A long page read in parts: the parts appended one after the other make the document the
// whole page makes, and a page the cut could break comes whole.
#include "gui/shell/html/PageParts.h"
#include "gui/shell/html/PagePrinter.h"
#include "gui/shell/html/PageResources.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <gtest/gtest.h>

#include <memory>

namespace {

using quarn::shell::SplitPageAtTables;

// Concatenation leaves the body text untouched. The head links the stylesheet, and the first test
// looks for this title and body tag at the start of every part.
QString Page(const QString& body)
{
  return QStringLiteral(
             "<html><head><title>T</title><link rel=\"stylesheet\" type=\"text/css\" "
             "href=\"res:STYLESHEET.CSS\"></head><body bgcolor=\"#ffffff\">") +
         body + QStringLiteral("</body></html>");
}

// Row classes alternate by parity: Table(2, 3) gives rows 2.0, 2.1 and 2.2 with classes infoitem0,
// infoitem1 and infoitem0.
QString Table(int id, int rows)
{
  // The percent sign in 100% is followed by a quote, not a digit, so arg() replaces only %1.
  QString table =
      QStringLiteral("<table class=\"box\" width=\"100%\"><tr><td class=\"infotitle\">Table %1</td></tr>").arg(id);
  for (int r = 0; r < rows; ++r)
    table += QStringLiteral(
                 "<tr class=\"infoitem%1\"><td><img src=\"res:GIF/USER_NORMAL.GIF\" width=\"16\" "
                 "height=\"16\"></td><td>Row %2.%3</td></tr>")
                 .arg(r % 2)
                 .arg(id)
                 .arg(r);
  return table + QStringLiteral("</table>");
}

// The parts' documents, each appended to the first as the view does.
std::unique_ptr<QTextDocument> Assembled(const QStringList& parts)
{
  // value(0) yields an empty string for an empty list, where indexing would be out of range.
  std::unique_ptr<QTextDocument> whole = quarn::shell::MakeHtmlDocument(parts.value(0),
                                                                        quarn::shell::LoadProgramResource);
  for (qsizetype i = 1; i < parts.size(); ++i) {
    // Each part is parsed as a page of its own, which works because it carries the head with the
    // stylesheet link. The fragment copies the content, so this document may go at the end of the
    // pass.
    const std::unique_ptr<QTextDocument> part = quarn::shell::MakeHtmlDocument(parts[i],
                                                                               quarn::shell::LoadProgramResource);
    QTextCursor all(part.get());
    all.select(QTextCursor::Document);
    QTextCursor end(whole.get());
    end.movePosition(QTextCursor::End);
    end.insertFragment(QTextDocumentFragment(all));
  }
  return whole;
}

TEST(PagePartsTest, PartsAppendedMakeTheDocumentOfTheWholePage)
{
  // Six tables exceed the limit of 4. Between them stand things that could mislead a scan for
  // tags: a table tag inside a comment, which must not count as a seventh table, and a ">" inside
  // a quoted attribute.
  const QString tables = Table(1, 3) + Table(2, 2) + QStringLiteral("<p class=\"gap\">&nbsp;</p>") + Table(3, 4) +
                         QStringLiteral("\n<!-- <table> in a comment -->") + Table(4, 1) + Table(5, 2) +
                         QStringLiteral("<p title=\"a > b\">after <b>bold</b><br>line</p>") + Table(6, 3);
  const QString page = Page(QStringLiteral("<p class=\"message\">Found:</p>") + tables);
  const QStringList parts = SplitPageAtTables(page, 4);
  // Fatal on a mismatch, because parts 0 and 1 are indexed below.
  ASSERT_EQ(parts.size(), 6);  // a part a table, the first with what comes before it
  EXPECT_TRUE(parts[0].contains(QStringLiteral("Found:")));
  EXPECT_TRUE(parts[1].contains(QStringLiteral("Table 2")) && !parts[1].contains(QStringLiteral("Table 3")));
  for (const QString& part : parts)
    EXPECT_TRUE(part.startsWith(QStringLiteral("<html><head><title>T</title>")) &&
                part.contains(QStringLiteral("<body bgcolor")));
  const std::unique_ptr<QTextDocument> whole = quarn::shell::MakeHtmlDocument(page, quarn::shell::LoadProgramResource);
  // The exported HTML carries formatting as well as text, so a lost style or an extra paragraph at
  // a seam shows up too.
  EXPECT_EQ(Assembled(parts)->toHtml(), whole->toHtml());
}

TEST(PagePartsTest, APageTheCutCouldBreakComesWhole)
{
  // Four tables equal the limit passed below and stay whole; the fifth crosses it, so the later
  // cases stay whole for their structure, not for too few tables.
  const QString four = Table(1, 1) + Table(2, 1) + Table(3, 1) + Table(4, 1);
  const QString five = four + Table(5, 1);
  const struct Case {
    const char* what;
    QString html;
    qsizetype parts;
  } cases[] = {
      {"no more tables than come whole", Page(four), 1},
      {"a table more", Page(five), 5},
      {"tables in a table count once",
       Page(QStringLiteral("<table><tr><td>") + five + QStringLiteral("</td></tr></table>")), 1},
      {"tables inside a div", Page(QStringLiteral("<div align=\"center\">") + five + QStringLiteral("</div>")), 1},
      {"an element left open before a table", Page(QStringLiteral("<p>open") + five), 1},
      {"an end tag that closes nothing", Page(five + QStringLiteral("</span>")), 1},
      {"a comment without its end", Page(five + QStringLiteral("<!-- no end")), 1},
      {"no body", five, 1},
  };
  for (const Case& c : cases) {
    const QStringList parts = SplitPageAtTables(c.html, 4);
    EXPECT_EQ(parts.size(), c.parts) << c.what;
    // A page left whole must come back character for character; for the split case only the number
    // of parts is checked.
    if (parts.size() == 1) {
      EXPECT_EQ(parts[0], c.html) << c.what;
    }
  }
}

}  // namespace
