/*
 * Cuts a page's markup into smaller complete pages at its top-level tables, and passes finished
 * parts from one thread to another. A producer adds documents or fragments under the lock and then
 * ends the queue. Each of these steps posts a call to the thread the queue object lives on, where
 * the arrival callback may take parts in the order they were added. Stop silences the callback but
 * leaves the queued parts, which the destructor frees.
 */
#include "PageParts.h"

#include <QTextDocument>

#include <utility>
#include <vector>

namespace quarn::shell {

namespace {

// Elements that have no end tag.
bool IsVoidElement(const QString& name)
{
  static const QStringList kVoid = {QStringLiteral("br"),   QStringLiteral("img"),   QStringLiteral("hr"),
                                    QStringLiteral("meta"), QStringLiteral("link"),  QStringLiteral("input"),
                                    QStringLiteral("col"),  QStringLiteral("base"),  QStringLiteral("area"),
                                    QStringLiteral("wbr"),  QStringLiteral("param"), QStringLiteral("source")};
  // Names must be lower case here, as TagName returns them. Without this list a plain <br> would
  // stay open and keep the page whole.
  return kVoid.contains(name);
}

// The end of the tag that starts at from ('<'), past its '>', quoted values skipped; -1
// when it has none.
qsizetype TagEnd(const QString& html, qsizetype from)
{
  // Null outside quotes, else the character that must close the value, so the first '>' in <a
  // title="x>y"> does not end the tag.
  QChar quote;
  for (qsizetype i = from + 1; i < html.size(); ++i) {
    const QChar c = html[i];
    if (!quote.isNull()) {
      if (c == quote)
        quote = QChar();
    } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
      quote = c;
    } else if (c == QLatin1Char('>')) {
      return i + 1;
    }
  }
  return -1;
}

// The lower-case element name of the tag between from ('<', or "</") and end.
QString TagName(const QString& html, qsizetype from, qsizetype end)
{
  qsizetype i = from + 1;
  if (i < end && html[i] == QLatin1Char('/'))
    ++i;
  const qsizetype start = i;
  while (i < end && (html[i].isLetterOrNumber()))
    ++i;
  return html.mid(start, i - start).toLower();
}

}  // namespace

// Gives one part for each top-level table, or the page unchanged when it has at most wholeTables
// of them. Markup that doesn't balance is also returned whole, since a cut there could separate an
// element from its end tag.
QStringList SplitPageAtTables(const QString& html, int wholeTables)
{
  const QStringList whole{html};
  const qsizetype bodyTag = html.indexOf(QLatin1String("<body"), 0, Qt::CaseInsensitive);
  const qsizetype bodyStart = bodyTag < 0 ? -1 : TagEnd(html, bodyTag);
  const qsizetype bodyEnd = html.lastIndexOf(QLatin1String("</body"), -1, Qt::CaseInsensitive);
  if (bodyStart < 0 || bodyEnd < bodyStart)
    return whole;
  // Where each top-level table begins, while no other element is open around it.
  std::vector<qsizetype> cuts;
  std::vector<QString> open;  // the elements open outside the tables
  int tableDepth = 0;
  qsizetype i = bodyStart;
  while (i < bodyEnd) {
    const qsizetype tag = html.indexOf(QLatin1Char('<'), i);
    if (tag < 0 || tag >= bodyEnd)
      break;
    // Comments are skipped before TagEnd sees them, as a quote or '>' inside one would mislead it.
    if (html.mid(tag, 4) == QLatin1String("<!--")) {
      const qsizetype close = html.indexOf(QLatin1String("-->"), tag + 4);
      if (close < 0)
        return whole;
      i = close + 3;
      continue;
    }
    const qsizetype end = TagEnd(html, tag);
    if (end < 0 || end > bodyEnd)
      return whole;
    i = end;
    const bool closing = tag + 1 < end && html[tag + 1] == QLatin1Char('/');
    const QString name = TagName(html, tag, end);
    if (name.isEmpty())
      return whole;  // not a tag the cut can reason about
    if (name == QLatin1String("table")) {
      if (closing) {
        if (--tableDepth < 0)
          return whole;
      } else {
        if (tableDepth == 0) {
          if (!open.empty())
            return whole;
          cuts.push_back(tag);
        }
        ++tableDepth;
      }
      continue;
    }
    // Inside a table only nested tables are counted, because no cut falls there; other elements
    // may be left unclosed.
    if (tableDepth > 0 || IsVoidElement(name) || html[end - 2] == QLatin1Char('/'))
      continue;
    if (!closing) {
      open.push_back(name);
    } else {
      if (open.empty() || open.back() != name)
        return whole;
      open.pop_back();
    }
  }
  if (tableDepth != 0 || !open.empty() || cuts.size() <= static_cast<size_t>(wholeTables))
    return whole;
  const QString head = html.left(bodyStart);
  const QString foot = QStringLiteral("</body></html>");
  QStringList parts;
  // The first part: what comes before the first table, and that table.
  cuts.erase(cuts.begin());
  // With the body at 50 and tables at 100, 200 and 300, the parts start at 50, 200 and 300. Text
  // after a table stays with that table's part.
  qsizetype from = bodyStart;
  for (qsizetype cut : cuts) {
    parts << head + html.mid(from, cut - from) + foot;
    from = cut;
  }
  parts << head + html.mid(from, bodyEnd - from) + foot;
  return parts;
}

std::shared_ptr<CPageParts> MakePageParts()
{
  // The last reference may be dropped on any thread; deleteLater leaves the destruction to the
  // object's own thread.
  return std::shared_ptr<CPageParts>(new CPageParts, [](CPageParts* parts) { parts->deleteLater(); });
}

CPageParts::~CPageParts()
{
  for (const Part& part : m_parts)
    delete part.document;
}

void CPageParts::SetPage(const QString& html, const QStringList& errors)
{
  std::lock_guard<std::mutex> lock(m_lock);
  m_html = html;
  m_errors = errors;
}

void CPageParts::Add(QTextDocument* part)
{
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // The queue owns the document until Take. It must not be null, since a null document marks a
    // fragment.
    m_parts.push_back({part, {}});
  }
  Notify();
}

void CPageParts::Add(QTextDocumentFragment part)
{
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_parts.push_back({nullptr, std::move(part)});
  }
  Notify();
}

void CPageParts::End()
{
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_ended = true;
  }
  // Tells the receiver even when it has already taken the last part, so it can see that Done has
  // become true.
  Notify();
}

void CPageParts::Notify()
{
  // This object goes on the GUI thread, after the calls queued here (or with them).
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Checked when the call runs, so calls queued before Stop do nothing after it.
        if (m_arrival && !m_stopped)
          m_arrival();
      },
      Qt::QueuedConnection);
}

QString CPageParts::Html() const
{
  std::lock_guard<std::mutex> lock(m_lock);
  return m_html;
}

QStringList CPageParts::Errors() const
{
  std::lock_guard<std::mutex> lock(m_lock);
  return m_errors;
}

QTextDocument* CPageParts::Take()
{
  std::lock_guard<std::mutex> lock(m_lock);
  // Null means either an empty queue or a fragment in front; the fragment is left for
  // TakeFragment, which keeps the order.
  if (m_parts.empty() || !m_parts.front().document)
    return nullptr;
  QTextDocument* part = m_parts.front().document;
  m_parts.pop_front();
  return part;
}

bool CPageParts::TakeFragment(QTextDocumentFragment& part)
{
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_parts.empty() || m_parts.front().document)
    return false;
  part = std::move(m_parts.front().fragment);
  m_parts.pop_front();
  return true;
}

bool CPageParts::Done() const
{
  std::lock_guard<std::mutex> lock(m_lock);
  // Ended with two parts still queued is not Done until both are taken.
  return m_ended && m_parts.empty();
}

bool CPageParts::Ended() const
{
  std::lock_guard<std::mutex> lock(m_lock);
  return m_ended;
}

void CPageParts::Stop()
{
  // No lock is held here or in the queued call that reads m_arrival, so this belongs on the
  // object's own thread.
  m_stopped = true;
  m_arrival = nullptr;
}

}  // namespace quarn::shell
