// The wizard page on which the operator ticks the readers to work on: one row per reader of
// the application (name, network, address), filled on the first activation and kept while
// the wizard runs. Next is offered only while a row is ticked.
//
// The records are built on a worker, as reading a reader's facts may wait on the serial line:
// meanwhile the page shows a note, its list and buttons are disabled and Next is not offered.
// A page closed meanwhile leaves the worker running and drops its result.
//
// Modes: check every reader on the first activation, or single choice (which wins when both
// are given: then the select buttons are hidden and any change of a row makes it the only
// ticked one). Rows can be locked (preselected readers that may not be changed): they keep
// their check state. The reader with the excluded serial number is never listed.
#pragma once

#include "WizPageBase.h"

#include "platform/base/Types.h"

#include "QuarnAPI.h"

#include "platform/com/Com.h"

#include <QIcon>

#include <memory>
#include <string>
#include <vector>

class CReaderInfo;
class QLabel;
class QPushButton;
class QStandardItemModel;
class QTreeView;

namespace quarn::shell {
class AppContext;
class CBackgroundCall;
}  // namespace quarn::shell

// A reader's row in a reader list, as a worker reads it (reader commands: any thread).
struct ReaderRowFacts {
  std::unique_ptr<CReaderInfo> record;
  std::u16string network;
  bool loggedOn = false;
};
ReaderRowFacts ReadReaderRow(IProximityReader* reader);
// The row's image: the reader logged on or not.
QIcon ReaderRowImage(bool loggedOn);

class CPageSelectReaders : public CWizPageBase {
  Q_OBJECT
public:
  static constexpr int kDialogId = 437;
  static constexpr int kCheckAll = 1;
  static constexpr int kSingleChoice = 2;

  using ReaderList = CWizardValueStore::ReaderList;

  // Texts by id; the owner's list, when given, receives every selection built.
  CPageSelectReaders(quarn::shell::AppContext& context, CWizardValueStore* store, UINT titleId, UINT headerTitleId,
                     UINT headerSubTitleId, int modes, ReaderList* ownerList = nullptr, QWidget* parent = nullptr);
  ~CPageSelectReaders() override;

  int OnSetActive() override;
  int OnApply() override;

  // The reader never listed (-1: none), by serial number or by reader (its serial number is
  // read with the list); the later call wins.
  void SetExcludedSerialNumber(LONG serialNumber);
  void SetExcludedReader(IProximityReader* reader);
  // Fills the list on a worker: from the given records only (each ticked), or from the
  // application's readers (those in preselected ticked). Without changes allowed the ticked
  // rows are locked. The current reader is ticked (and locked likewise) when listed. The
  // list is empty until the worker is done; then OnReadersFilled runs. A fill asked for
  // while one runs is made once that one ends.
  void FillReaders(const CReaderInfo* preselected, bool allowChanges, bool fromListOnly);
  // Likewise from the application's readers, ticking those that hold one of the users (the
  // users' readers are found on the worker).
  void FillReadersHolding(std::vector<CComPtr<IUser>> users, bool allowChanges);
  // From FillReaders until the rows are in.
  bool IsFilling() const;
  // A new selection of copies of the ticked rows' records in row order, a serial number
  // once; null when no row is ticked. The owner's list receives it.
  ReaderList BuildSelection();
  const ReaderList& GetSelection() const { return m_selection; }
  int CountChecked() const;
  int RowCount() const;
  // Whether a fill was asked for (its rows may still be read: IsFilling).
  bool IsFilled() const { return m_filled; }

  // Ticks or unticks every row that is not locked.
  void CheckAll(bool check);

protected:
  void OnInitPage() override;
  // After each fill, with the rows in and before Next is offered.
  virtual void OnReadersFilled() {}
  bool IsChecked(int row) const;
  void SetChecked(int row, bool check);
  bool IsLocked(int row) const;
  // Ticks the row and, without changes allowed, locks it (the buttons are the caller's).
  void Preselect(int row, bool allowChanges);
  // The record of a row; null past the last row.
  const CReaderInfo* RecordAt(int row) const;
  // While held, Next is not offered whatever is ticked.
  void HoldNext(bool hold);

private:
  struct FillRequest;
  struct BuiltRow;
  void StartFill(std::shared_ptr<const FillRequest> request);
  void StartFilling();
  void AddRows(std::vector<BuiltRow>& rows, bool allowChanges);
  void ShowFilling(bool filling);
  void OnItemChanged(int row);
  void MakeOnlyChoice(int row);
  void UpdateButtons();
  void PostNextButton();

  quarn::shell::AppContext& m_context;
  QString m_title;
  int m_modes;
  bool m_filled = false;
  bool m_changing = false;
  bool m_holdNext = false;
  LONG m_excluded = -1;
  CComPtr<IProximityReader> m_excludedReader;
  std::shared_ptr<const FillRequest> m_fill;  // the fill asked for last
  std::unique_ptr<quarn::shell::CBackgroundCall> m_fillCall;
  QLabel* m_fillingNote = nullptr;
  ReaderList* m_ownerList;
  ReaderList m_selection;
  std::vector<std::unique_ptr<CReaderInfo>> m_records;  // one per row
  std::vector<bool> m_checked;                          // the state each row last had
  QStandardItemModel* m_rows = nullptr;
  QTreeView* m_list = nullptr;
  QPushButton* m_selectAll = nullptr;
  QPushButton* m_deselectAll = nullptr;
};
