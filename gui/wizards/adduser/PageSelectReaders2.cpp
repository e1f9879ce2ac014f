/*
 * Reader selection step for adding or editing a user. An unfilled list is filled from the users of
 * the shared record; in edit mode the fill also starts a background lookup that asks the unticked
 * readers for the card. The lookup returns row numbers, which a completion function ticks, and
 * Next is held until then. Next stores the selection in the record, and Back retraces the page
 * that leads here.
 */
#include "PageSelectReaders2.h"

#include "gui/wizards/WizardTextIds.h"

#include "PageProgrammingCards.h"
#include "PageUserTimezones.h"
#include "PageValidPeriod.h"
#include "gui/wizards/PageUserShared.h"

#include "gui/shell/base/ReaderInfo.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/shell/base/ShellHelpers.h"
#include "gui/shell/startup/AppContext.h"
#include "platform/com/ComBSTR.h"
#include "platform/com/ComPtr.h"

#include <QLabel>
#include <QVBoxLayout>

#include <string>

using namespace quarn::wizards::text;

using quarn::shell::ResourceString;
using userwizard::IsCardLevel;

namespace {

}  // namespace

CPageSelectReaders2::CPageSelectReaders2(AddUserData& data)
  : CPageSelectReaders(data.context, nullptr, data.edit ? kEditUserCaption : kAddUserCaption, kAddUserTitleReaders,
                       data.edit ? kEditUserSubTitleReaders : kAddUserSubTitleReaders, 0),
    m_data(data)
{
}

CPageSelectReaders2::~CPageSelectReaders2()
{
  *m_stopLookup = true;
  // The flag set above is shared with the worker, which can still read it after the page is gone
  // and stops before its next reader.
  quarn::shell::CBackgroundCall::Leave(std::move(m_lookup));
}

void CPageSelectReaders2::OnInitPage()
{
  CPageSelectReaders::OnInitPage();
  m_looking = new QLabel(ResourceString(kLookingForHolders), this);
  m_looking->setObjectName(QStringLiteral("lookingForHolders"));
  m_looking->hide();
  if (auto* box = qobject_cast<QVBoxLayout*>(layout()))
    box->insertWidget(0, m_looking);
}

int CPageSelectReaders2::OnSetActive()
{
  // The readers that hold the card start ticked (and, in edit mode, stay ticked).
  if (!IsFilled())
    FillReadersHolding(userwizard::UsersOf(m_data.record), !m_data.edit);
  return CPageSelectReaders::OnSetActive();
}

void CPageSelectReaders2::OnReadersFilled()
{
  // The record names the holders a list of every reader showed; the list of one reader
  // knows only that one.
  if (m_data.edit)
    LookForHolders();
}

bool CPageSelectReaders2::IsLookingForHolders() const
{
  return m_lookup && m_lookup->IsRunning();
}

void CPageSelectReaders2::LookForHolders()
{
  struct Candidate {
    int row;
    CComPtr<IProximityReader> reader;
  };
  // Gathered before the call starts, so the worker needs no widget. A ticked row needs no
  // question, and a row without a reader cannot be asked.
  std::vector<Candidate> candidates;
  for (int row = 0; row < RowCount(); ++row)
    if (!IsChecked(row) && RecordAt(row) && RecordAt(row)->GetReader())
      candidates.push_back({row, RecordAt(row)->GetReader()});
  if (candidates.empty())
    return;
  if (!m_lookup)
    m_lookup = std::make_unique<quarn::shell::CBackgroundCall>();
  // The original values are used because earlier pages may have changed the record, while the
  // readers still hold the card under the old ones.
  const ECardType type = m_data.originalType;
  const std::u16string number = m_data.originalNumber;
  const std::u16string facility = m_data.originalFacility;
  const std::shared_ptr<std::atomic<bool>> stop = m_stopLookup;
  const bool started = m_lookup->Start(
      [this, candidates, type, number, facility, stop]() -> quarn::shell::CBackgroundCall::Done {
        std::vector<int> holders;
        for (const Candidate& candidate : candidates) {
          if (*stop)
            break;
          // Only S_OK with a user counts as a holder; after a failure or another success code the
          // row is left as it is.
          CComPtr<IUserDatabase> database;
          CComPtr<IUser> user;
          if (SUCCEEDED(candidate.reader->get_UserDatabase(&database)) && database &&
              database->FindUser(type, CComBSTR(number.c_str()), CComBSTR(facility.c_str()), &user) == S_OK && user)
            holders.push_back(candidate.row);
        }
        return [this, holders] {
          for (int row : holders)
            Preselect(row, false);
          if (m_looking)
            m_looking->hide();
          HoldNext(false);
        };
      });
  // Next is not held yet at this point, so a lookup that cannot start does not block the page.
  if (!started)
    return;
  if (m_looking)
    m_looking->show();
  HoldNext(true);
}

int CPageSelectReaders2::OnWizardNext()
{
  if (ReaderList selection = BuildSelection())
    m_data.record.Readers() = selection;
  return 0;
}

int CPageSelectReaders2::OnWizardBack()
{
  if (userwizard::IsCardLevel(m_data.record.level))
    return CPageProgrammingCards::kDialogId;
  // Missing options count as showing the period. With schemes in use but periods hidden, the time
  // zones page is named, which in turn names the scheme page.
  const bool showPeriods = m_data.context.options ? m_data.context.options->ShowValidPeriods : true;
  return UseTimeSchemes() && showPeriods ? CPageValidPeriod::kDialogId : CPageUserTimezones::kDialogId;
}
