// The program's record of the current reader read again after something may have changed the
// reader (its name, its address): the reader's identity is read on a worker (a reader whose
// name or serial number the API does not hold asks the line), the record takes it over
// afterwards on the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

class CReaderInfo;

namespace quarn::shell {

class CBackgroundCall;

class CReaderReread {
public:
  // current: where the program keeps its current record (the application context's); it
  // must outlive this object.
  explicit CReaderReread(CReaderInfo* const& current);
  // A read still running goes on without this object; its result is dropped.
  ~CReaderReread();
  CReaderReread(const CReaderReread&) = delete;
  CReaderReread& operator=(const CReaderReread&) = delete;

  // Reads the current record again; then runs once the record took the identity over (only
  // while the same record holds the same reader) or once that was dropped. Asked again while
  // a read runs, it reads once more after it and each then runs after that. Without a current
  // reader then runs at once.
  void Start(std::function<void()> then = {});
  bool IsRunning() const;

private:
  void Read();

  CReaderInfo* const& m_current;
  std::unique_ptr<CBackgroundCall> m_call;
  bool m_again = false;
  std::vector<std::function<void()>> m_waiting;  // for the read that runs
  std::vector<std::function<void()>> m_next;     // for the read once more
};

}  // namespace quarn::shell
