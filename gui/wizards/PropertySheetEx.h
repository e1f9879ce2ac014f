// The wizard sheet: a dialog with a header (title, subtitle and header image), a watermark
// area for exterior pages, a stack of pages and the Back, Next, Finish and Cancel buttons.
//
// It follows the page contract of CWizPageBase:
// - activation (OnSetActive) answers 0 to show the page, -1 to skip it in the direction of
//   travel, or a page's dialog id to show that page instead; a page is created (OnInitPage)
//   before its first activation;
// - Back and Next (OnWizardBack, OnWizardNext) answer -1 to stay, 0 for the adjacent page or
//   a dialog id; the page being left may still refuse through OnKillActive;
// - Finish (OnWizardFinish) answers 0 to close the sheet as accepted;
// - Cancel, Esc and closing the window ask the page (OnQueryCancel), then reset every
//   created page (OnReset) and close the sheet as rejected;
// - pages set the buttons (PostWizardButtons), Apply() commits every created page in page
//   order, and while a job runs (EnableClose(false)) the sheet cannot be cancelled or closed.
// When no page can be shown (every candidate skips itself, or an unknown id), the sheet
// stays on the page it was on.
//
// Return on a wizard page presses the default button (Next or Finish), not a page's own
// button that has the focus.
//
// The tabbed form (option and find dialogs) shows the pages' titles as tabs and OK and
// Cancel; Ctrl+Tab and Ctrl+PgDn choose the next tab, Ctrl+Shift+Tab and Ctrl+PgUp the one
// before (round the end). A tab change asks the page being left (OnKillActive); OK asks it too, then
// commits every created page in order and closes as accepted unless a page refuses
// (PSNRET_INVALID: that page is shown; PSNRET_INVALID_NOCHANGEPAGE: the sheet stays).
#pragma once

#include <QDialog>
#include <QPixmap>

#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QWidget;
class CWizPageBase;

class CPropertySheetEx : public QDialog {
  Q_OBJECT
public:
  // Wizard button bits.
  static constexpr int PSWIZB_BACK = 1;
  static constexpr int PSWIZB_NEXT = 2;
  static constexpr int PSWIZB_FINISH = 4;
  // Buttons for PressButton.
  static constexpr int PSBTN_BACK = 0;
  static constexpr int PSBTN_NEXT = 1;
  static constexpr int PSBTN_FINISH = 2;
  static constexpr int PSBTN_OK = 3;
  static constexpr int PSBTN_CANCEL = 5;

  // OnApply results that refuse the commit.
  static constexpr int PSNRET_INVALID = 1;
  static constexpr int PSNRET_INVALID_NOCHANGEPAGE = 2;

  enum class Style { Wizard, Tabbed };

  explicit CPropertySheetEx(QWidget* parent = nullptr, Style style = Style::Wizard);
  ~CPropertySheetEx() override;

  // Adds a page at the end; the sheet owns it. Pages are added before the sheet is shown.
  void AddPage(CWizPageBase* page);
  int GetPageCount() const { return static_cast<int>(m_pages.size()); }
  CWizPageBase* GetPage(int index) const;
  int GetPageIndex(const CWizPageBase* page) const;
  // The index of the page with that dialog id, -1 when there is none.
  int GetPageIndexFromId(int dialogId) const;
  int GetActiveIndex() const { return m_active; }
  // The page activated first when the sheet is shown (0 unless set).
  void SetStartPage(int index) { m_startPage = index; }
  CWizPageBase* GetActivePage() const { return GetPage(m_active); }

  // The image left of exterior pages and the image at the right of the header.
  void SetWatermark(const QPixmap& image);
  void SetHeaderBitmap(const QPixmap& image);

  // The wizard buttons (PSWIZB_ bits): Back enabled with PSWIZB_BACK; Finish shown in
  // place of Next with PSWIZB_FINISH, else Next enabled with PSWIZB_NEXT.
  void SetWizardButtons(int flags);
  // The same after the event being handled (pages post, never set, their buttons).
  void PostWizardButtons(int flags);
  int GetWizardButtons() const { return m_buttons; }
  // Presses a button (PSBTN_) after the event being handled, as a click would: a disabled
  // or hidden button does nothing.
  void PostPressButton(int button);

  // Shows the page at that index (activation travelling forward); false when it stays.
  bool SetCurSel(int index);
  // Shows the page with that dialog id; false when it stays.
  bool SetCurSelId(int dialogId);
  // Commits every page created so far, in page order; false when a page refuses (the
  // pages after it are not asked).
  bool Apply();
  // Allows or forbids Cancel, Esc and closing the window (forbidden while a job runs).
  void EnableClose(bool enable);
  bool IsCloseEnabled() const { return m_closeEnabled; }
  // Shows the active page's header texts and title again.
  void UpdateHeader();

protected:
  virtual void OnOK() {}
  virtual void OnCancel() {}

  void showEvent(QShowEvent* event) override;

public slots:
  void reject() override;

private:
  // Back (-1) or Next (1) as the active page answers.
  void Move(int direction);
  void Finish();
  void Ok();
  void TabChosen(int index);
  // Chooses the next enabled tab in the direction of step (1 or -1), round the end.
  void StepTab(int step);
  void PressButton(int button);
  // Commits the created pages in order; the index of the page that refused (its answer in
  // *answer), or -1.
  int ApplyPages(int* answer);
  // Moves to the page at index, skipping pages in the given direction as they ask.
  bool ActivatePage(int index, int direction);
  void ShowPage(int index);
  void FitHeader();

  Style m_style;
  std::vector<CWizPageBase*> m_pages;
  int m_active = -1;
  int m_startPage = 0;
  int m_buttons = PSWIZB_BACK | PSWIZB_NEXT;
  bool m_closeEnabled = true;
  bool m_started = false;

  QWidget* m_header = nullptr;
  QLabel* m_headerTitle = nullptr;
  QLabel* m_headerSubTitle = nullptr;
  QLabel* m_headerImage = nullptr;
  QWidget* m_headerLine = nullptr;
  QWidget* m_body = nullptr;
  QLabel* m_watermark = nullptr;
  QStackedWidget* m_stack = nullptr;
  QTabBar* m_tabs = nullptr;
  QPushButton* m_back = nullptr;
  QPushButton* m_next = nullptr;
  QPushButton* m_finish = nullptr;
  QPushButton* m_cancel = nullptr;
  QPushButton* m_ok = nullptr;
  QWidget* m_buttonLine = nullptr;
  QString m_sheetTitle;
};

// Back and Next enabled: the buttons of a page whose entries are complete.
inline constexpr int kBackNext = CPropertySheetEx::PSWIZB_BACK | CPropertySheetEx::PSWIZB_NEXT;
