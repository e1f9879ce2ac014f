// A long page read in parts: its markup cut where its top-level tables begin, each part a
// page of its own (the page's head, then a table and what follows it up to the next one),
// so that a worker reads part after part into documents while the GUI thread already shows
// the first ones; a part's content appended to the document of those before it gives the
// document the whole page would have given. CPageParts carries the parts from the worker to
// the GUI thread: the first as the document shown, each later one as a fragment copied out of
// its document on the worker, so that the GUI thread only inserts it.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTextDocumentFragment>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QTextDocument;

namespace quarn::shell {

// The markup of each part: the whole page when it has no more than wholeTables top-level
// tables, or when its body holds anything at its top level but tables and closed elements
// around them (the cut must not fall inside an element); else the first part ends with the
// first table, and every later part holds one table and what follows it up to the next.
QStringList SplitPageAtTables(const QString& html, int wholeTables);

// The parts of a page as a worker reads them, taken on the GUI thread. Made on the GUI thread
// and shared with the worker (MakePageParts: the last owner's release deletes it on the GUI
// thread); the arrival callback and the taking run on the GUI thread only.
class CPageParts : public QObject {
public:
  ~CPageParts() override;

  // The worker: the page's markup as its scripts wrote it and their errors, before any part.
  void SetPage(const QString& html, const QStringList& errors);
  // The first part read into a document, already moved to the GUI thread; it is owned from now
  // on.
  void Add(QTextDocument* part);
  // A later part: the content of its document.
  void Add(QTextDocumentFragment part);
  // No part comes any more.
  void End();
  // Whether the GUI thread wants no further parts (the worker stops reading them).
  bool Stopped() const { return m_stopped; }

  // The GUI thread: called after each Add and after End, through the event loop.
  void SetArrival(std::function<void()> arrival) { m_arrival = std::move(arrival); }
  QString Html() const;
  QStringList Errors() const;
  // The next part when it is a document (the caller owns it), or null.
  QTextDocument* Take();
  // The next part when it is a fragment; false when none has come yet.
  bool TakeFragment(QTextDocumentFragment& part);
  // Every part taken and no more to come.
  bool Done() const;
  bool Ended() const;
  // No more parts are wanted: the arrival is not called any more.
  void Stop();

private:
  void Notify();

  mutable std::mutex m_lock;
  QString m_html;
  QStringList m_errors;
  struct Part {
    QTextDocument* document = nullptr;  // the first part's, else null
    QTextDocumentFragment fragment;
  };
  std::deque<Part> m_parts;
  bool m_ended = false;
  std::atomic<bool> m_stopped{false};
  std::function<void()> m_arrival;
};

std::shared_ptr<CPageParts> MakePageParts();

}  // namespace quarn::shell
