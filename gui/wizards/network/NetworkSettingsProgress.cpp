#include "NetworkSettingsProgress.h"

#include "gui/wizards/WizardTextIds.h"

#include "NetworkShared.h"
#include "PageNetworkSettingsFinish.h"
#include "gui/wizards/PageUserShared.h"
#include "gui/wizards/config/ConfigWizard.h"

#include "gui/shell/base/MessageBoxService.h"
#include "gui/shell/base/ReaderLogon.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/NetworkInfo.h"
#include "gui/shell/startup/AppContext.h"
#include "platform/com/ComBSTR.h"
#include "platform/com/ComVariant.h"

#include <QLabel>
#include <QProgressBar>

#include <algorithm>

using namespace quarn::wizards::text;

using quarn::shell::MessageAnswer;
using quarn::shell::MessageButtons;
using quarn::shell::MessageIcon;
using quarn::shell::ResourceString;

namespace {

}  // namespace

CNetworkSettingsProgress::CNetworkSettingsProgress(NetworkSettingsData& data)
  : CPageProgress(kNetworkSettingsTitle, kNetworkSettingsTitleProgress, kNetworkSettingsSubTitleProgress, true),
    m_data(data)
{
}

CNetworkSettingsProgress::~CNetworkSettingsProgress()
{
  UnadviseAll();
}

int CNetworkSettingsProgress::OnSetActive()
{
  const int result = CPageProgress::OnSetActive();
  if (!IsRunning())
    StatusText()->setText(ResourceString(kNetworkSettingsPressNext));
  return result;
}

void CNetworkSettingsProgress::SaveRecord(LONG baudRate)
{
  CNetworkInfo& record = m_data.record;
  const LONG chosen = record.baudRate;
  record.baudRate = baudRate;
  record.Save();
  record.baudRate = chosen;
}

void CNetworkSettingsProgress::ReleaseNetwork()
{
  if (m_data.record.network) {
    Unadvise(m_data.record.network);
    m_data.record.network.Release();
  }
}

void CNetworkSettingsProgress::Finish(ENetworkChangeResult result)
{
  m_data.result = result;
  EndWork(CPageNetworkSettingsFinish::kDialogId);
}

void CNetworkSettingsProgress::PrepareReaders(std::vector<CComPtr<IProximityReader>> readers)
{
  m_toPrepare = std::move(readers);
  m_preparedRecords.clear();
  m_prepared = 0;
  PrepareNextReader();
}

void CNetworkSettingsProgress::PrepareNextReader()
{
  if (m_preparing)
    m_preparedRecords.push_back(std::move(m_preparing));
  if (m_prepared >= m_toPrepare.size()) {
    StartChange();
    return;
  }
  // The reader's record takes its identity, read on the worker, and its stored codes.
  CComPtr<IProximityReader> reader = m_toPrepare[m_prepared++];
  const bool started = m_call->Start([this, reader]() -> quarn::shell::CBackgroundCall::Done {
    const CReaderInfo::Identity identity = CReaderInfo::ReadIdentity(reader);
    return [this, reader, identity] { PrepareReader(reader, identity); };
  });
  if (!started)
    PrepareReader(reader, CReaderInfo::ReadIdentity(reader));  // no worker could be made
}

void CNetworkSettingsProgress::PrepareReader(IProximityReader* readerObject, const CReaderInfo::Identity& identity)
{
  // A reader that does not answer, is not in application mode or cannot be logged on cannot
  // take the new speed: the operator is told and chooses whether it is listed (Yes); either
  // answer goes on with the other readers and with the change.
  CComPtr<IProximityReader> reader = readerObject;
  m_preparing = std::make_unique<CReaderInfo>();
  m_preparing->SetReader(reader, identity);
  const ReaderLogonContext logon = userwizard::LogonContext(m_data.context, GetSheet());
  const ReaderLogonRequest request = PrepareReaderLogon(*m_preparing, logon);
  auto ask = [this] {
    if (m_data.context.messageBox &&
        ShowResourceMessage(*m_data.context.messageBox, this, kNetworkSettingsNotLoggedOn, MessageIcon::Warning,
                            MessageButtons::YesNo, m_preparing->GetName()) == MessageAnswer::Yes)
      m_data.AddReader(*m_preparing, kReaderNotChanged | kReaderNotLoggedOn);
    PrepareNextReader();
  };
  const bool started = m_call->Start([reader, request, logon, ask, this]() -> quarn::shell::CBackgroundCall::Done {
    ESoftwareMode mode = smUnknown;
    const bool application = SUCCEEDED(reader->get_SoftwareMode(&mode)) && mode == smApplication;
    std::optional<ReaderLogonReadout> readout;
    if (application)
      readout = RunReaderLogon(request);
    return [this, readout, logon, ask] {
      if (readout && FinishReaderLogon(*m_preparing, *readout, true, logon))
        PrepareNextReader();
      else
        ask();
    };
  });
  if (!started)
    ask();
}

void CNetworkSettingsProgress::DoWork()
{
  GetSheet()->Apply();
  PostWizardButtons(0);
  m_data.ClearResult();
  ReleaseNetwork();
  CNetworkInfo& record = m_data.record;

  // Where no line is switched, the settings are only stored.
  if (!record.scan) {
    SaveRecord(record.baudRate);
    Finish(ENetworkChangeResult::Success);
    return;
  }
  // The network is looked up, asked whether it is open and for its readers on the worker:
  // each question waits while another thread has the line.
  if (!m_call)
    m_call = std::make_unique<quarn::shell::CBackgroundCall>(this);
  const auto lookUp = [api = CComPtr<::IApplication>(m_data.context.api), port = record.portNumber,
                       withReaders = m_data.updateReaders] {
    NetworkLookup found;
    if (!api || api->FindReaderNetwork(port, &found.network) != S_OK || !found.network) {
      found.network.Release();
      return found;
    }
    VARIANT_BOOL connected = VARIANT_FALSE;
    found.connected = SUCCEEDED(found.network->get_IsConnected(&connected)) && connected == VARIANT_TRUE;
    CComPtr<ICollection> readers;
    if (found.connected && withReaders && SUCCEEDED(found.network->get_Readers(&readers)))
      ForEachReader(readers, [&found](IProximityReader* reader) { found.readers.emplace_back(reader); });
    return found;
  };
  const bool started = m_call->Start([this, lookUp]() -> quarn::shell::CBackgroundCall::Done {
    const NetworkLookup found = lookUp();
    return [this, found] { NetworkFound(found); };
  });
  if (!started)
    NetworkFound(lookUp());  // no worker could be made
}

void CNetworkSettingsProgress::NetworkFound(const NetworkLookup& found)
{
  CNetworkInfo& record = m_data.record;
  if (!found.network) {
    SaveRecord(record.baudRate);
    Finish(ENetworkChangeResult::NotFound);
    return;
  }
  record.network = found.network;
  if (!found.connected) {
    SaveRecord(record.baudRate);
    Finish(ENetworkChangeResult::Success);
    return;
  }

  // The line is switched: the record keeps the speed it had until the change has ended.
  SaveRecord(m_data.storedBaudRate);
  StatusText()->setText(ResourceString(kNetworkSettingsApplying));
  if (m_data.updateReaders)
    PrepareReaders(found.readers);
  else
    StartChange();
}

void CNetworkSettingsProgress::StartChange()
{
  CNetworkInfo& record = m_data.record;
  Advise(record.network);
  m_changing = true;
  // The start of the change waits for the line too: on the worker.
  const auto change = [network = record.network, rate = record.baudRate, framing = record.framing,
                       update = m_data.updateReaders] {
    return network->ChangeSettings(static_cast<EBaudrate>(rate), CComBSTR(framing.c_str()),
                                   update ? VARIANT_TRUE : VARIANT_FALSE, VARIANT_TRUE);
  };
  const bool started = m_call->Start([this, change]() -> quarn::shell::CBackgroundCall::Done {
    const HRESULT hr = change();
    return [this, hr] { ChangeStarted(hr); };
  });
  if (!started)
    ChangeStarted(change());  // no worker could be made
}

void CNetworkSettingsProgress::ChangeStarted(HRESULT hr)
{
  if (!m_changing)
    return;  // the change's events came first and ended it
  CNetworkInfo& record = m_data.record;
  if (hr == S_FALSE) {
    // The line already runs at this speed and framing.
    m_changing = false;
    ReleaseNetwork();
    SaveRecord(record.baudRate);
    EndWork(CPageNetworkSettingsFinish::kDialogId);
    return;
  }
  if (SUCCEEDED(hr))
    return;  // the change's events lead on
  m_changing = false;
  ReleaseNetwork();
  Finish(ENetworkChangeResult::Failure);
}

HRESULT CNetworkSettingsProgress::OnProcessStarted(EProcessType type, IDispatch*)
{
  if (type != ptChangingNetworkSettings || !m_changing)
    return S_OK;
  StatusText()->setText(ResourceString(kNetworkSettingsApplying));
  UsePlainBar();
  ProgressBar()->setRange(0, 100);
  ProgressBar()->setValue(0);
  return S_OK;
}

HRESULT CNetworkSettingsProgress::OnProcessInfo(EProcessType type, IDispatch*, ESubProcessType subType,
                                                const VARIANT& info)
{
  if (type != ptChangingNetworkSettings || !m_changing)
    return S_OK;
  if (subType == sptProgress) {
    UsePlainBar();
    CComVariant percentage;
    if (SUCCEEDED(VariantChangeType(&percentage, &info, 0, VT_I4)))
      ProgressBar()->setValue(static_cast<SHORT>(percentage.lVal));
  } else if (subType == sptItemModified || subType == sptItemFailed) {
    CComQIPtr<IProximityReader> reader(info.vt == VT_DISPATCH ? info.pdispVal : nullptr);
    const LONG tag = subType == sptItemModified ? 0 : kReaderNotChanged;
    // A prepared reader's record is at hand: no reader command while the change holds the line.
    const auto prepared = std::find_if(
        m_preparedRecords.begin(), m_preparedRecords.end(),
        [&reader](const auto& record) { return reader && reader.IsEqualObject(record->GetReader()); });
    if (prepared != m_preparedRecords.end())
      m_data.AddReader(**prepared, tag);
    else
      m_data.AddReader(reader, tag);
  }
  return S_OK;
}

HRESULT CNetworkSettingsProgress::OnProcessFinished(EProcessType type, IDispatch*, HRESULT result)
{
  if (type != ptChangingNetworkSettings || !m_changing)
    return S_OK;
  m_changing = false;
  UsePlainBar();
  ProgressBar()->setValue(100);
  if (result != S_OK && !(m_data.updateReaders && m_data.readers))
    m_data.result = ENetworkChangeResult::Failure;
  // The line runs at the speed it switched to, and so do the readers still on it (those
  // that did not follow are listed); the record names that speed, asked on the worker.
  const auto lineRate = [network = m_data.record.network, stored = m_data.storedBaudRate] {
    EBaudrate line = static_cast<EBaudrate>(stored);
    if (FAILED(network->get_Baudrate(&line)))
      line = static_cast<EBaudrate>(stored);
    return static_cast<LONG>(line);
  };
  const bool started = m_call->Start([this, lineRate]() -> quarn::shell::CBackgroundCall::Done {
    const LONG rate = lineRate();
    return [this, rate] { ChangeEnded(rate); };
  });
  if (!started)
    ChangeEnded(lineRate());  // the start's worker is still on its way out, or none could be made
  return S_OK;
}

void CNetworkSettingsProgress::ChangeEnded(LONG lineRate)
{
  SaveRecord(lineRate);
  ReleaseNetwork();
  EndWork(CPageNetworkSettingsFinish::kDialogId);
}
