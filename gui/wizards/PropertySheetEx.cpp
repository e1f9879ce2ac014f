/*
 * Runs a set of pages in one dialog, either as a wizard with Back, Next and Finish or as tabs with
 * OK. Leaving a page normally asks its OnKillActive first; ActivatePage then creates the target,
 * asks its OnSetActive and follows redirections until a page accepts, and ShowPage makes that page
 * the active one. The page list, the stack and the tabs share one order, so m_active means the
 * same in all three. Pages belong in the sheet before its first show, which fixes the sizes and
 * activates the start page.
 */
#include "PropertySheetEx.h"

#include "WizPageBase.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

QFrame* MakeLine(QWidget* parent)
{
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QPushButton* MakeButton(const char* name, const char* text, QWidget* parent)
{
  // The wizard buttons are the toolkit's texts, like the common dialogs' own.
  auto* button = new QPushButton(QCoreApplication::translate("QWizard", text), parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  return button;
}

// The watermark of the exterior pages: the image at the top and, on a page taller than the
// image, its last row drawn on down to the bottom, so the art's background goes on without a
// seam and the art itself is never stretched.
class CWatermarkLabel : public QLabel {
public:
  using QLabel::QLabel;

protected:
  void paintEvent(QPaintEvent*) override
  {
    const QPixmap image = pixmap();
    if (image.isNull())
      return;
    QPainter painter(this);
    const QSizeF size = image.deviceIndependentSize();
    painter.drawPixmap(QPointF(0, 0), image);
    // The target rectangle counts device-independent pixels, the source rectangle image pixels. A
    // 314-row image at ratio 1 on a label 400 high has its row 313 stretched over the 86 pixels
    // left; at ratio 2 a 628-row image covers the same 314 and row 627 is used.
    if (height() > size.height())
      painter.drawPixmap(QRectF(0, size.height(), size.width(), height() - size.height()), image,
                         QRectF(0, image.height() - 1, image.width(), 1));
  }
};

}  // namespace

// Builds the buttons and header for both styles and then hides what the style does not use, so
// their pointers are valid in either. The tab bar is made for the tabbed style alone, which is why
// other methods test m_tabs.
CPropertySheetEx::CPropertySheetEx(QWidget* parent, Style style) : QDialog(parent), m_style(style)
{
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  m_header = new QWidget(this);
  m_header->setObjectName(QStringLiteral("header"));
  m_header->setAutoFillBackground(true);
  m_header->setBackgroundRole(QPalette::Base);
  m_headerTitle = new QLabel(m_header);
  m_headerTitle->setObjectName(QStringLiteral("headerTitle"));
  QFont bold = m_headerTitle->font();
  bold.setBold(true);
  m_headerTitle->setFont(bold);
  m_headerSubTitle = new QLabel(m_header);
  m_headerSubTitle->setObjectName(QStringLiteral("headerSubTitle"));
  m_headerSubTitle->setWordWrap(true);
  m_headerImage = new QLabel(m_header);
  m_headerImage->setObjectName(QStringLiteral("headerImage"));
  auto* headerTexts = new QVBoxLayout;
  headerTexts->addWidget(m_headerTitle);
  headerTexts->addWidget(m_headerSubTitle);
  headerTexts->setContentsMargins(fontMetrics().averageCharWidth() * 3, 0, 0, 0);
  headerTexts->addStretch();
  auto* headerLayout = new QHBoxLayout(m_header);
  headerLayout->addLayout(headerTexts, 1);
  headerLayout->addWidget(m_headerImage, 0, Qt::AlignRight | Qt::AlignVCenter);
  m_headerLine = MakeLine(this);

  m_watermark = new CWatermarkLabel(this);
  m_watermark->setObjectName(QStringLiteral("watermark"));
  m_watermark->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_watermark->hide();
  m_stack = new QStackedWidget(this);
  m_stack->setObjectName(QStringLiteral("pageStack"));
  m_body = new QWidget(this);
  m_body->setObjectName(QStringLiteral("body"));
  auto* body = new QHBoxLayout(m_body);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  body->addWidget(m_watermark);
  auto* pageMargins = new QVBoxLayout;
  pageMargins->setContentsMargins(11, 11, 11, 11);
  pageMargins->setSpacing(0);
  if (m_style == Style::Tabbed) {
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("tabBar"));
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    connect(m_tabs, &QTabBar::currentChanged, this, &CPropertySheetEx::TabChosen);
    pageMargins->addWidget(m_tabs);
    m_stack->setFrameShape(QFrame::StyledPanel);
  }
  pageMargins->addWidget(m_stack);
  body->addLayout(pageMargins, 1);

  m_back = MakeButton("backButton", "< &Back", this);
  m_next = MakeButton("nextButton", "&Next >", this);
  m_finish = MakeButton("finishButton", "&Finish", this);
  m_cancel = MakeButton("cancelButton", "Cancel", this);
  m_ok = MakeButton("okButton", "OK", this);
  m_finish->hide();
  connect(m_ok, &QPushButton::clicked, this, &CPropertySheetEx::Ok);
  connect(m_back, &QPushButton::clicked, this, [this] { Move(-1); });
  connect(m_next, &QPushButton::clicked, this, [this] { Move(1); });
  connect(m_finish, &QPushButton::clicked, this, &CPropertySheetEx::Finish);
  connect(m_cancel, &QPushButton::clicked, this, &CPropertySheetEx::reject);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(11, 11, 11, 11);
  buttons->addStretch();
  buttons->addWidget(m_back);
  buttons->addWidget(m_next);
  buttons->addWidget(m_finish);
  buttons->addWidget(m_ok);
  buttons->addSpacing(fontMetrics().averageCharWidth() * 2);
  buttons->addWidget(m_cancel);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(m_header);
  layout->addWidget(m_headerLine);
  layout->addWidget(m_body, 1);
  m_buttonLine = MakeLine(this);
  layout->addWidget(m_buttonLine);
  layout->addLayout(buttons);

  if (m_style == Style::Tabbed) {
    m_header->hide();
    m_headerLine->hide();
    m_buttonLine->hide();
    m_back->hide();
    m_next->hide();
    m_ok->setDefault(true);
    // The tabs follow Ctrl+Tab and Ctrl+PgDn forwards, Ctrl+Shift+Tab and Ctrl+PgUp back,
    // wherever the focus is in the sheet, as in other tabbed dialogs.
    const std::pair<QKeySequence, int> steps[] = {{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
                                                  {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
                                                  {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
                                                  {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1}};
    for (const auto& [keys, step] : steps)
      connect(new QShortcut(keys, this), &QShortcut::activated, this, [this, step = step] { StepTab(step); });
  } else {
    m_ok->hide();
    SetWizardButtons(m_buttons);
  }
}

CPropertySheetEx::~CPropertySheetEx() = default;

// The page takes the same position in m_pages, the stack and the tab bar, and title changes and
// tab choices rely on that match. The stack becomes the page's Qt parent and so destroys it with
// itself.
void CPropertySheetEx::AddPage(CWizPageBase* page)
{
  page->m_sheet = this;
  m_pages.push_back(page);
  m_stack->addWidget(page);
  if (m_tabs)
    m_tabs->addTab(page->windowTitle());
  connect(page, &QWidget::windowTitleChanged, this, [this, page] {
    if (m_tabs)
      m_tabs->setTabText(GetPageIndex(page), page->windowTitle());
    else if (GetActivePage() == page)
      UpdateHeader();
  });
}

CWizPageBase* CPropertySheetEx::GetPage(int index) const
{
  return index >= 0 && index < GetPageCount() ? m_pages[static_cast<size_t>(index)] : nullptr;
}

int CPropertySheetEx::GetPageIndex(const CWizPageBase* page) const
{
  for (int i = 0; i < GetPageCount(); ++i)
    if (m_pages[static_cast<size_t>(i)] == page)
      return i;
  return -1;
}

int CPropertySheetEx::GetPageIndexFromId(int dialogId) const
{
  for (int i = 0; i < GetPageCount(); ++i)
    if (m_pages[static_cast<size_t>(i)]->GetDialogId() == dialogId)
      return i;
  return -1;
}

void CPropertySheetEx::SetWatermark(const QPixmap& image)
{
  m_watermark->setPixmap(image);
}

void CPropertySheetEx::SetHeaderBitmap(const QPixmap& image)
{
  m_headerImage->setPixmap(image);
}

// Finish takes the place of Next and becomes the default button, so Return follows the one that is
// visible. The flags are stored in the tabbed style too, but change nothing there.
void CPropertySheetEx::SetWizardButtons(int flags)
{
  m_buttons = flags;
  if (m_style == Style::Tabbed)
    return;
  m_back->setEnabled(flags & PSWIZB_BACK);
  bool finish = flags & PSWIZB_FINISH;
  m_finish->setVisible(finish);
  m_next->setVisible(!finish);
  m_next->setEnabled(flags & PSWIZB_NEXT);
  m_next->setDefault(!finish);
  m_finish->setDefault(finish);
}

// Queued on the sheet: the change runs once control is back in the event loop, and not at all when
// the sheet is gone by then.
void CPropertySheetEx::PostWizardButtons(int flags)
{
  QMetaObject::invokeMethod(
      this, [this, flags] { SetWizardButtons(flags); }, Qt::QueuedConnection);
}

void CPropertySheetEx::PostPressButton(int button)
{
  QMetaObject::invokeMethod(
      this, [this, button] { PressButton(button); }, Qt::QueuedConnection);
}

// The button's state is tested when the press runs, not when it was posted, so one that is hidden
// or disabled by then is left alone. A sheet that is not shown itself does not block the press.
void CPropertySheetEx::PressButton(int button)
{
  QPushButton* target = button == PSBTN_BACK     ? m_back
                        : button == PSBTN_NEXT   ? m_next
                        : button == PSBTN_FINISH ? m_finish
                        : button == PSBTN_OK     ? m_ok
                        : button == PSBTN_CANCEL ? m_cancel
                                                 : nullptr;
  if (target && target->isVisibleTo(this) && target->isEnabled())
    target->click();
}

bool CPropertySheetEx::SetCurSel(int index)
{
  CWizPageBase* page = GetActivePage();
  if (page && page->OnKillActive() != 0)
    return false;
  return ActivatePage(index, 1);
}

bool CPropertySheetEx::SetCurSelId(int dialogId)
{
  int index = GetPageIndexFromId(dialogId);
  return index >= 0 && SetCurSel(index);
}

bool CPropertySheetEx::Apply()
{
  int answer = 0;
  return ApplyPages(&answer) < 0;
}

// Stops at the first refusal and returns that page's index, with its answer in answer; the created
// pages before it have already applied. -1 means that none refused, which is what Apply tests for.
// Pages not yet created are skipped.
int CPropertySheetEx::ApplyPages(int* answer)
{
  for (int i = 0; i < GetPageCount(); ++i) {
    CWizPageBase* page = GetPage(i);
    if (page->IsCreated() && (*answer = page->OnApply()) != 0)
      return i;
  }
  return -1;
}

void CPropertySheetEx::EnableClose(bool enable)
{
  m_closeEnabled = enable;
  m_cancel->setEnabled(enable);
}

// The set-up runs on the first show only. The title is saved before a page is activated, because
// UpdateHeader may replace it, and the header is fitted before sizeHint is read, because its
// height counts there. A larger size set by the caller is kept, and the result becomes the
// minimum.
void CPropertySheetEx::showEvent(QShowEvent* event)
{
  QDialog::showEvent(event);
  if (m_started)
    return;
  m_started = true;
  m_sheetTitle = windowTitle();
  if (m_style == Style::Wizard)
    FitHeader();
  resize(size().expandedTo(sizeHint()));
  setMinimumSize(size());
  ActivatePage(GetPage(m_startPage) ? m_startPage : 0, 1);
}

void CPropertySheetEx::FitHeader()
{
  // One size for all pages: the header holds a title and two lines of subtitle (or the
  // header image), the stack the largest page.
  int margins = m_header->layout()->contentsMargins().top() + m_header->layout()->contentsMargins().bottom();
  int textHeight = m_headerTitle->sizeHint().height() + 2 * m_headerSubTitle->fontMetrics().lineSpacing() +
                   m_header->layout()->spacing();
  // With a 16-pixel title, 15-pixel lines and a spacing of 6 the texts need 52: an image 49 high
  // changes nothing, one 60 high raises the height to 60, with the margins added in both cases.
  m_header->setFixedHeight(margins + std::max(textHeight, m_headerImage->sizeHint().height()));
}

void CPropertySheetEx::reject()
{
  // Esc, the window's close button and Cancel all come here.
  if (!m_closeEnabled)
    return;
  // The active page can refuse before anything is undone. Once it agrees, each created page gets
  // OnReset, and the sheet's OnCancel runs last before the dialog closes.
  if (CWizPageBase* page = GetActivePage(); page && page->OnQueryCancel() != 0)
    return;
  for (CWizPageBase* page : m_pages)
    if (page->IsCreated())
      page->OnReset();
  OnCancel();
  QDialog::reject();
}

void CPropertySheetEx::Move(int direction)
{
  CWizPageBase* page = GetActivePage();
  if (!page)
    return;
  int result = direction < 0 ? page->OnWizardBack() : page->OnWizardNext();
  if (result == -1)
    return;
  // 0 means the neighbour, any other value a dialog id. From page 2, Back with 0 gives target 1;
  // if page 1 then answers -1 to OnSetActive, the same direction leads on to page 0.
  int target = result == 0 ? m_active + direction : GetPageIndexFromId(result);
  // The target is checked first, so a page is not asked to let go when there is nowhere to go, as
  // past the last page or with an unknown id.
  if (!GetPage(target) || page->OnKillActive() != 0)
    return;
  ActivatePage(target, direction);
}

void CPropertySheetEx::Ok()
{
  CWizPageBase* page = GetActivePage();
  if (page && page->OnKillActive() != 0)
    return;
  int answer = 0;
  int refused = ApplyPages(&answer);
  if (refused >= 0) {
    // Only PSNRET_INVALID brings the refusing page to the front; another refusal leaves the sheet
    // on the page shown. The sheet stays open in both cases.
    if (answer == PSNRET_INVALID && refused != m_active)
      ActivatePage(refused, 1);
    return;
  }
  OnOK();
  accept();
}

void CPropertySheetEx::StepTab(int step)
{
  const int count = m_tabs->count();
  for (int i = 1; i < count; ++i) {
    // The second modulo lifts negative remainders: from tab 0 of 4, step -1 gives -1 % 4 = -1,
    // then (-1 + 4) % 4 = 3, the last tab. The loop ends before it comes back to the active tab.
    const int index = ((m_active + step * i) % count + count) % count;
    if (m_tabs->isTabEnabled(index) && m_tabs->isTabVisible(index)) {
      m_tabs->setCurrentIndex(index);  // asks the page being left, as a click on the tab does
      return;
    }
  }
}

void CPropertySheetEx::TabChosen(int index)
{
  if (index == m_active)
    return;
  CWizPageBase* page = GetActivePage();
  if (!(page && page->OnKillActive() != 0) && ActivatePage(index, 1))
    return;
  // Refused: the tab of the page that stays is shown again.
  QSignalBlocker block(m_tabs);
  m_tabs->setCurrentIndex(m_active);
}

// Asks only the page shown, through OnWizardFinish; unlike Ok it calls neither OnKillActive nor
// OnApply.
void CPropertySheetEx::Finish()
{
  CWizPageBase* page = GetActivePage();
  if (!page || page->OnWizardFinish() != 0)
    return;
  OnOK();
  accept();
}

// A search that fails never reaches ShowPage, so the page shown and m_active stay. Each candidate
// is created before its OnSetActive, which may need the widgets. With 3 pages there are at most 7
// tries; answers of -1 move the index on by direction until a page accepts or GetPage gives null.
bool CPropertySheetEx::ActivatePage(int index, int direction)
{
  // Pages that jump to each other forever end the search like an unknown id.
  for (int steps = 0; steps <= 2 * GetPageCount(); ++steps) {
    CWizPageBase* page = GetPage(index);
    if (!page)
      return false;
    page->Create();
    int result = page->OnSetActive();
    if (result == 0) {
      ShowPage(index);
      return true;
    }
    index = result == -1 ? index + direction : GetPageIndexFromId(result);
  }
  return false;
}

void CPropertySheetEx::ShowPage(int index)
{
  m_active = index;
  CWizPageBase* page = GetPage(index);
  m_stack->setCurrentWidget(page);
  if (m_tabs) {
    // Without the block, setting the tab from code would come back as a call of TabChosen.
    QSignalBlocker block(m_tabs);
    m_tabs->setCurrentIndex(index);
  }
  UpdateHeader();
  // Return on a wizard page presses Next or Finish, the sheet's default, never a page's own
  // button that has the focus (a focused button is pressed by Space).
  if (m_style == Style::Wizard) {
    const auto buttons = page->findChildren<QPushButton*>();
    for (QPushButton* button : buttons)
      button->setAutoDefault(false);
  }
  // The first control of the page that takes the focus by Tab gets it.
  const auto children = page->findChildren<QWidget*>();
  for (QWidget* child : children) {
    if ((child->focusPolicy() & Qt::TabFocus) && child->isEnabled() && !child->isHidden()) {
      child->setFocus(Qt::TabFocusReason);
      break;
    }
  }
}

void CPropertySheetEx::UpdateHeader()
{
  CWizPageBase* page = GetActivePage();
  if (!page || m_style == Style::Tabbed)
    return;
  bool exterior = page->IsExterior();
  m_header->setVisible(!exterior);
  m_headerLine->setVisible(!exterior);
  m_watermark->setVisible(exterior);
  // Exterior pages sit on the base colour, like the header.
  m_body->setAutoFillBackground(exterior);
  m_body->setBackgroundRole(exterior ? QPalette::Base : QPalette::Window);
  m_headerTitle->setText(page->GetHeaderTitle());
  m_headerSubTitle->setText(page->GetHeaderSubTitle());
  // A page without a title gets the one saved at the first show, so the title of the page before
  // it does not linger.
  setWindowTitle(page->windowTitle().isEmpty() ? m_sheetTitle : page->windowTitle());
}
