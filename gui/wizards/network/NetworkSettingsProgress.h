#pragma once

#include "NetworkSettingsData.h"
#include "gui/wizards/PageProgress.h"

#include "gui/shell/automation/ProcessEventBase.h"
#include "gui/shell/base/BackgroundCall.h"
#include "gui/shell/base/ReaderInfo.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Interfaces.h"
#include "platform/com/OleAuto.h"

#include <memory>
#include <vector>

class CNetworkSettingsProgress : public CPageProgress, public quarn::shell::CProcessEventBase {
  Q_OBJECT
public:
  explicit CNetworkSettingsProgress(NetworkSettingsData& data);
  ~CNetworkSettingsProgress() override;
  int OnSetActive() override;

  HRESULT OnProcessStarted(EProcessType type, IDispatch* source) override;
  HRESULT OnProcessFinished(EProcessType type, IDispatch* source, HRESULT result) override;
  HRESULT OnProcessInfo(EProcessType type, IDispatch* source, ESubProcessType subType, const VARIANT& info) override;

protected:
  void DoWork() override;

private:
  // Stores the record with that speed (the record keeps the operator's choice).
  void SaveRecord(LONG baudRate);
  // What the worker learnt of the network: null when it is not there; its readers only when
  // it is open and they are to be changed.
  struct NetworkLookup {
    CComPtr<IReaderNetwork> network;
    bool connected = false;
    std::vector<CComPtr<IProximityReader>> readers;
  };
  void NetworkFound(const NetworkLookup& found);
  // Every reader of the network answers in its application and is logged on, or the
  // operator is asked whether it is listed as not changed; reader by reader, each reader's
  // questions to the line on a worker. Then starts the change.
  void PrepareReaders(std::vector<CComPtr<IProximityReader>> readers);
  void PrepareNextReader();
  // The next reader's record from its identity, then its logon on the worker.
  void PrepareReader(IProximityReader* reader, const CReaderInfo::Identity& identity);
  // Starts the change on the worker; ChangeStarted takes its answer.
  void StartChange();
  void ChangeStarted(HRESULT hr);
  // The change is over with the line at that speed.
  void ChangeEnded(LONG lineRate);
  void Finish(ENetworkChangeResult result);
  void ReleaseNetwork();

  NetworkSettingsData& m_data;
  bool m_changing = false;
  std::unique_ptr<quarn::shell::CBackgroundCall> m_call;
  std::vector<CComPtr<IProximityReader>> m_toPrepare;
  size_t m_prepared = 0;
  std::unique_ptr<CReaderInfo> m_preparing;  // the record of the reader being prepared
  // The records of the readers prepared, for the change's reports on them.
  std::vector<std::unique_ptr<CReaderInfo>> m_preparedRecords;
};
