/*
 * Runs a survey's reader work on a worker and takes its results up on the GUI thread. LogOnReaders
 * fills a shared LogonChain, and LogOnNext goes round once for each reader (identity on the
 * worker, then the logon, then its outcome) until the list is used up and done runs. After a wait,
 * the chain's weak pointer to m_alive is checked before the survey is touched, because Drop and
 * the destructor expire it.
 */
#include "ReaderSurvey.h"

#include "ReaderInfo.h"

namespace quarn::shell {

struct CReaderSurveyBase::LogonChain {
  std::vector<CComPtr<IProximityReader>> readers;
  LoggedOn loggedOn;
  std::size_t next = 0;
  bool showDialog = false;
  ReaderLogonContext context;
  std::function<void(LoggedOn&)> done;
  std::weak_ptr<int> alive;
};

CReaderSurveyBase::CReaderSurveyBase() = default;

CReaderSurveyBase::~CReaderSurveyBase()
{
  m_alive.reset();
  CBackgroundCall::Leave(std::move(m_call));
}

void CReaderSurveyBase::Drop()
{
  if (!IsRunning())
    return;
  m_alive = std::make_shared<int>(0);
  m_loggingOn = false;
  // While only a dialog is up the worker is idle and is kept. A running one is let go and
  // replaced, as IsRunning and Run use m_call without a null check.
  if (m_call->IsRunning()) {
    CBackgroundCall::Leave(std::move(m_call));
    m_call = std::make_unique<CBackgroundCall>();
  }
}

void CReaderSurveyBase::Run(CBackgroundCall::Work work)
{
  if (m_call->Start(work))
    return;
  if (CBackgroundCall::Done done = work())
    done();
}

void CReaderSurveyBase::LogOnReaders(std::vector<CComPtr<IProximityReader>> readers, bool showDialog,
                                     const ReaderLogonContext& context, std::function<void(LoggedOn&)> done)
{
  auto chain = std::make_shared<LogonChain>();
  // Sized before the move below takes the readers away; a reader counts as not logged on until its
  // step has answered.
  chain->loggedOn.assign(readers.size(), ReaderFailure::NotLoggedOn);
  chain->readers = std::move(readers);
  chain->showDialog = showDialog;
  chain->context = context;
  chain->done = std::move(done);
  chain->alive = m_alive;
  m_loggingOn = true;
  LogOnNext(chain);
}

void CReaderSurveyBase::LogOnNext(const std::shared_ptr<LogonChain>& chain)
{
  if (chain->next == chain->readers.size()) {
    m_loggingOn = false;
    chain->done(chain->loggedOn);
    return;
  }
  CComPtr<IProximityReader> reader = chain->readers[chain->next];
  // The record's identity (address, name, serial number) comes from the reader.
  Run([this, chain, reader]() -> CBackgroundCall::Done {
    const CReaderInfo::Identity identity = CReaderInfo::ReadIdentity(reader);
    return [this, chain, reader, identity] {
      if (chain->alive.expired())
        return;
      auto record = std::make_shared<CReaderInfo>();
      record->SetReader(reader, identity);
      // The record lives as long as the logon's steps hold this.
      const auto next = [this, chain, record](ReaderFailure why) {
        if (chain->alive.expired())
          return;  // dropped or gone while the dialog was up
        chain->loggedOn[chain->next++] = why;
        LogOnNext(chain);
      };
      // False means that nothing was started and next has not run, so the logon is done here on
      // the GUI thread; its plain bool leaves NotLoggedOn as the one reason to report.
      if (!LogOnReaderLater(*m_call, record.get(), chain->showDialog, chain->context, next))
        next(EnsureReaderLoggedOn(record.get(), chain->showDialog, chain->context) ? ReaderFailure::None
                                                                                   : ReaderFailure::NotLoggedOn);
    };
  });
}

}  // namespace quarn::shell
