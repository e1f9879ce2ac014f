/*
 * Implements a bar of folder buttons, of which the open one shows a scrolling pane of items
 * beneath it. The bar owns the folders, a folder its pane, and a pane its items, though button and
 * pane are both child widgets of the bar. Clicks travel up to the bar, which opens folders, slides
 * the buttons and reports through notifyParent. Geometry travels down: Layout places buttons at
 * the top or bottom, and PlacePane fits the pane between its button and the next. Indices are
 * stored in folders and items, so every insertion renumbers them.
 */
#include "FolderBar.h"

#include <QActionGroup>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace quarn::shell {

namespace {

constexpr int kMaxItemText = 50;
constexpr int kMaxTitle = 259;
// An open pane with less height than this is hidden by PlacePane.
constexpr int kMinPaneHeight = 16;

// Links a menu command to an icon size and a fallback caption. The lookups in both directions and
// the menu builder share the one table, so a new size needs just one more row.
struct SizeCommand {
  int command;
  int size;
  const char* text;
};
// In menu order.
constexpr SizeCommand kSizeCommands[] = {
    {fbcLargeIcons, fbLarge, "Large Icons"},
    {fbcNormalIcons, fbNormal, "Normal Icons"},
    {fbcMediumIcons, fbMedium, "Medium Icons"},
    {fbcSmallIcons, fbSmall, "Small Icons"},
    {fbcRows, fbRows, "Rows"},
};

// Index into a pane's four image lists of a SetImageList kind and of a size code.
int ListOfKind(int kind)
{
  // The slots are 0 for 32 pixels, 1 for 24, 2 for 16 and 3 for 48. The kinds 0, 1, 2 and 4 reach
  // each slot once, which CFolder::AddItem relies on.
  switch (kind) {
  case 1:
    return 1;  // 24 pixels
  case 2:
    return 2;  // 16
  case 4:
    return 3;  // 48
  default:
    return 0;  // 32
  }
}
int ListOfSize(int size)
{
  // Small icons and rows share the 16-pixel list; normal icons take the default slot.
  switch (size) {
  case fbLarge:
    return 3;
  case fbMedium:
    return 1;
  case fbSmall:
  case fbRows:
    return 2;
  default:
    return 0;
  }
}
// Added to the image height to get the distance between items, by slot. Layouts with the text
// below need more room than the 16-pixel one with the text beside: 32 + 32 gives 64, 16 + 5 gives
// 21.
constexpr int kPitchAdd[4] = {32, 24, 5, 48};

QColor FaceColour(const QWidget& widget, int flags)
{
  return (flags & fbThemed) ? widget.palette().color(QPalette::Base) : widget.palette().color(QPalette::Button);
}

}  // namespace

int FolderBarSizeOfCommand(int command)
{
  for (const auto& entry : kSizeCommands)
    if (entry.command == command)
      return entry.size;
  // 0 means the command is not a size command; DoViewCommand turns it into false.
  return 0;
}

int FolderBarCommandOfSize(int size)
{
  for (const auto& entry : kSizeCommands)
    if (entry.size == size)
      return entry.command;
  return 0;
}

void AddFolderBarViewCommands(QMenu* menu, const std::function<QString(int command)>& text)
{
  // The menu owns the group, and a QActionGroup is exclusive by default, so checking one size
  // unchecks the others.
  auto* group = new QActionGroup(menu);
  for (const auto& entry : kSizeCommands) {
    // The callback may be missing or may return an empty string; either way the table's caption is
    // used.
    QString caption = text ? text(entry.command) : QString();
    if (caption.isEmpty())
      caption = QString::fromLatin1(entry.text);
    QAction* action = menu->addAction(caption);
    action->setCheckable(true);
    // The bar's handlers read the command back from here when the action is triggered.
    action->setData(entry.command);
    group->addAction(action);
  }
}

QColor FolderHighlightFill(const QColor& base, const QColor& window)
{
  // Moves each channel 70 percent of the way to the window colour. From 0 to 255 that is 255 * 70
  // / 100 = 178. Multiplying before dividing keeps the integer fraction from becoming 0.
  const auto mix = [](int b, int w) { return b + (w - b) * 70 / 100; };
  return QColor(mix(base.red(), window.red()), mix(base.green(), window.green()), mix(base.blue(), window.blue()));
}

// ---- CFolderItem -----------------------------------------------------------------------

CFolderItem::CFolderItem(CFolderPane* pane, const QString& text, int image, const QVariant& data)
  : m_pane(pane), m_image(image), m_text(text.left(kMaxItemText)), m_data(data)
{
}

void CFolderItem::SetText(const QString& text)
{
  m_text = text.left(kMaxItemText);
  if (m_pane)
    m_pane->update();
}

// ---- CFolderPane -----------------------------------------------------------------------

CFolderPane::CFolderPane(CFolder& folder, CFolderBar& bar, int flags)
  : QWidget(&bar), m_folder(folder), m_bar(bar), m_flags(flags), m_size(flags & fbSizeMask)
{
  // Without tracking, move events would arrive only while a button is held, and hovering could not
  // highlight anything.
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // PlacePane decides when the pane becomes visible.
  hide();
}

CFolderPane::~CFolderPane()
{
  // Reported while the items still exist, so a receiver can read the item and release what its
  // data refers to. The folder is still there too, because it deletes its pane from its own
  // destructor.
  for (auto& item : m_items) {
    FolderBarNotify notify;
    notify.code = fbnDestroyed;
    notify.itemIndex = item->m_index;
    notify.data = item->m_data;
    notify.folder = &m_folder;
    notify.item = item.get();
    m_bar.Report(notify);
  }
}

CFolderItem* CFolderPane::AddItem(int position, const QString& text, int image, const QVariant& data)
{
  // Positions out of range are accepted: negative ones insert at the front, large ones append.
  position = std::clamp(position, 0, GetItemCount());
  auto item = std::make_unique<CFolderItem>(this, text, image, data);
  CFolderItem* added = item.get();
  m_items.insert(m_items.begin() + position, std::move(item));
  // Keeps the selection on the same item: with item 2 selected, inserting at 1 makes it item 3.
  if (m_selected >= position)
    ++m_selected;
  Renumber();
  update();
  return added;
}

void CFolderPane::RemoveItem(int index)
{
  if (index < 0 || index >= GetItemCount())
    return;
  m_items.erase(m_items.begin() + index);
  // Removing the selected item leaves no selection; removing one before it shifts the index down,
  // so 3 becomes 2.
  if (m_selected == index)
    m_selected = -1;
  else if (m_selected > index)
    --m_selected;
  // Another item may now lie under the pointer, so the highlight waits for the next mouse move.
  m_hot = -1;
  Renumber();
  update();
}

void CFolderPane::Renumber()
{
  // Each item's stored index must equal its place in the vector, because notifications carry it.
  for (size_t i = 0; i < m_items.size(); ++i)
    m_items[i]->m_index = static_cast<int>(i);
}

void CFolderPane::SelectItem(int index, bool notify)
{
  // The index is stored unchecked, so -1 clears the selection. GetItem then yields null and
  // nothing is reported. A disabled item can be selected but is not reported as chosen.
  m_selected = index;
  update();
  CFolderItem* item = GetItem(index);
  if (notify && item && item->IsEnabled())
    m_bar.ItemChosen(*this, *item);
}

CFolderItem* CFolderPane::GetItem(int index) const
{
  return index >= 0 && index < GetItemCount() ? m_items[static_cast<size_t>(index)].get() : nullptr;
}

void CFolderPane::SetIconSize(int size)
{
  m_size = size;
  // The distance between items differs by size, so an old scroll offset would no longer fall on an
  // item.
  m_scroll = 0;
  update();
}

void CFolderPane::SetImageList(int kind, const QList<QPixmap>& images)
{
  const int list = ListOfKind(kind);
  m_images[list] = images;
  if (!images.isEmpty()) {
    // The first image's height stands for the whole list. The first list that is not empty also
    // fixes the distance between items, and later ones leave it alone; an empty list changes
    // neither.
    m_imageSize[list] = images.front().height();
    if (!m_pitch[list])
      m_pitch[list] = m_imageSize[list] + kPitchAdd[list];
  }
  update();
}

CFolderPane::SizeInfo CFolderPane::Info() const
{
  // Gives the image edge, the space above the first item, and whether the text stands beside the
  // image instead of below it.
  switch (m_size) {
  case fbLarge:
    return {m_imageSize[3], 12, false};
  case fbMedium:
    return {m_imageSize[1], 8, false};
  case fbSmall:
  case fbRows:
    return {m_imageSize[2], 3, true};
  default:
    return {m_imageSize[0], 10, false};
  }
}

int CFolderPane::Pitch() const
{
  const int list = ListOfSize(m_size);
  // Until a list has been given the distance follows from the preset image size.
  return m_pitch[list] ? m_pitch[list] : m_imageSize[list] + kPitchAdd[list];
}

const QList<QPixmap>& CFolderPane::Images() const
{
  return m_images[ListOfSize(m_size)];
}

QRect CFolderPane::ImageRect(int index) const
{
  const SizeInfo info = Info();
  // With 32-pixel normal icons the margin is 10 and the pitch 64, so unscrolled item 2 starts at
  // 10 + 2 * 64 = 138. The index is not checked, so this works for positions outside the pane as
  // well.
  const int y = info.margin - m_scroll + index * Pitch();
  const int x = info.side ? 3 : (width() - info.image) / 2;
  return QRect(x, y, info.image, info.image);
}

QRect CFolderPane::TextBand(int index) const
{
  const QRect image = ImageRect(index);
  if (Info().side) {
    // QRect::right() is the last pixel inside, hence the + 1 before the gap of 5. A 16-pixel image
    // at x = 3 ends at 18, and its text starts at 24.
    const int left = image.right() + 1 + 5;
    return QRect(left, image.top(), std::max(0, width() - 3 - left), image.height());
  }
  return QRect(0, image.bottom() + 1 + 5, width(), 20);
}

QRect CFolderPane::TextRect(int index) const
{
  const CFolderItem* item = GetItem(index);
  if (!item)
    return QRect();
  const QFontMetrics metrics(font());
  const QRect band = TextBand(index);
  // Covers the text itself, not the whole band, so a click beside a short label does not count as
  // one on the text. Long text is drawn elided, so the band's width is the limit.
  const int textWidth = std::min(metrics.horizontalAdvance(item->Text()), band.width());
  if (Info().side)
    return QRect(band.left(), band.top() + (band.height() - metrics.height()) / 2, textWidth, metrics.height());
  return QRect((width() - textWidth) / 2, band.top(), textWidth, metrics.height());
}

QRect CFolderPane::UnionRect(int index) const
{
  // The whole area that counts as the item. Rows span the pane; small icons join image and text;
  // the others take the image's width down to the end of the text, so that the gap between the two
  // is covered.
  const QRect image = ImageRect(index);
  const QRect text = TextRect(index);
  if (m_size == fbRows)
    return QRect(0, image.top(), width(), std::max(image.bottom(), text.bottom()) - image.top() + 1);
  if (Info().side)
    return image.united(text);
  return QRect(image.left(), image.top(), image.width(), std::max(image.bottom(), text.bottom()) - image.top() + 1);
}

QRect CFolderPane::UpArrowRect() const
{
  const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  return QRect(width() - 5 - extent, 5, extent, extent);
}

QRect CFolderPane::DownArrowRect() const
{
  const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  return QRect(width() - 5 - extent, height() - 5 - extent, extent, extent);
}

bool CFolderPane::UpArrowShown() const
{
  // Hidden during a slide, while the pane's height keeps changing.
  return !m_animating && m_scroll > Info().margin;
}

bool CFolderPane::DownArrowShown() const
{
  if (m_animating || m_items.empty())
    return false;
  const int last = GetItemCount() - 1;
  // The last item's text band reaching past the lower edge means there is more to see. Once it
  // fits the arrow goes, and that is what ends scrolling down.
  return TextBand(last).bottom() >= height();
}

void CFolderPane::ScrollBy(int steps)
{
  // There is no lower limit here: steps down come from the down arrow, which HitTest reports only
  // while it is shown.
  m_scroll += steps * Pitch();
  // An offset smaller than the top margin snaps to the start, which also catches negative values.
  if (m_scroll < Info().margin)
    m_scroll = 0;
  update();
}

std::pair<int, int> CFolderPane::HitTest(const QPoint& point) const
{
  // Arrows are drawn over the items, so they are tested first. For an item, image and text come
  // before the area that joins them, or fhItem would hide the finer answers.
  if (UpArrowShown() && UpArrowRect().contains(point))
    return {fhUpArrow, -1};
  if (DownArrowShown() && DownArrowRect().contains(point))
    return {fhDownArrow, -1};
  for (int i = 0; i < GetItemCount(); ++i) {
    if (ImageRect(i).contains(point))
      return {fhItemImage, i};
    if (TextRect(i).contains(point))
      return {fhItemText, i};
    if (UnionRect(i).contains(point))
      return {fhItem, i};
  }
  // Tells the free space after the last item from the space beside or between items; an empty pane
  // counts as below.
  if (m_items.empty() || point.y() > UnionRect(GetItemCount() - 1).bottom())
    return {fhBelowItems, -1};
  return {fhNowhere, -1};
}

void CFolderPane::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  const QColor face = FaceColour(*this, m_flags);
  painter.fillRect(rect(), face);
  painter.setFont(font());
  const QColor window = palette().color(QPalette::Base);
  const QColor selectedBorder = palette().color(QPalette::Highlight);
  const QColor hotBorder = palette().color(QPalette::Link);
  const QList<QPixmap>& images = Images();
  const SizeInfo info = Info();
  const QFontMetrics metrics(font());

  for (int i = 0; i < GetItemCount(); ++i) {
    const CFolderItem& item = *m_items[static_cast<size_t>(i)];
    const QRect image = ImageRect(i);
    // Items run downwards, so the rest lie outside too.
    if (image.top() > height())
      break;
    const bool hot = item.IsEnabled() && i == m_hot;
    // The selection shows only with fbKeepSelection, but m_selected is kept up to date regardless.
    const bool selected = (m_flags & fbKeepSelection) && i == m_selected;
    if (hot || selected) {
      QRect box = image.adjusted(-2, -2, 2, 2);
      if (m_size == fbRows)
        box = QRect(0, box.top(), width(), box.height());
      // An item both hot and selected is drawn as hot.
      const QColor border = hot ? hotBorder : selectedBorder;
      painter.fillRect(box, border);
      // Filling one pixel further in leaves the first fill visible as a frame.
      painter.fillRect(box.adjusted(1, 1, -1, -1), FolderHighlightFill(border, window));
    }
    if (item.Image() >= 0 && item.Image() < images.size()) {
      const bool enabled = isEnabled() && item.IsEnabled();
      painter.setOpacity(enabled ? 1.0 : 0.5);
      painter.drawPixmap(image.topLeft(), images[item.Image()].scaled(info.image, info.image, Qt::KeepAspectRatio,
                                                                      Qt::SmoothTransformation));
      // Restored at once, or the text and the next items would be drawn faded.
      painter.setOpacity(1.0);
    }
    painter.setPen(isEnabled() && item.IsEnabled() ? palette().color(QPalette::WindowText)
                                                   : palette().color(QPalette::Disabled, QPalette::WindowText));
    const QRect band = TextBand(i);
    // Measured against the band, which is also the limit TextRect uses, so drawing and hit testing
    // agree.
    const QString text = metrics.elidedText(item.Text(), Qt::ElideRight, band.width());
    painter.drawText(band, (info.side ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter | Qt::TextSingleLine,
                     text);
  }

  const auto drawArrow = [&](const QRect& box, QStyle::PrimitiveElement arrow, int which) {
    QStyleOption option;
    option.initFrom(this);
    option.rect = box;
    option.state |= QStyle::State_Raised;
    // Raised is the normal look; a held arrow swaps it for sunken, and hovering adds to either.
    if (m_pressedArrow == which)
      option.state = (option.state & ~QStyle::State_Raised) | QStyle::State_Sunken;
    if (m_hotArrow == which)
      option.state |= QStyle::State_MouseOver;
    style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter, this);
    style()->drawPrimitive(arrow, &option, &painter, this);
  };
  if (UpArrowShown())
    drawArrow(UpArrowRect(), QStyle::PE_IndicatorArrowUp, fhUpArrow);
  if (DownArrowShown())
    drawArrow(DownArrowRect(), QStyle::PE_IndicatorArrowDown, fhDownArrow);
}

void CFolderPane::mousePressEvent(QMouseEvent* event)
{
  if (event->button() == Qt::RightButton) {
    m_bar.ShowViewMenu(event->globalPosition().toPoint());
    // A right click opens the menu without touching the selection.
    return;
  }
  if (event->button() != Qt::LeftButton)
    return;
  const auto [hit, index] = HitTest(event->position().toPoint());
  if (hit == fhUpArrow || hit == fhDownArrow) {
    m_pressedArrow = hit;
    // One press scrolls by one item.
    ScrollBy(hit == fhUpArrow ? -1 : 1);
  } else if (index >= 0) {
    // The press selects; the owner hears of it at release, through ItemChosen.
    m_selected = index;
    update();
  }
}

void CFolderPane::mouseReleaseEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton)
    return;
  // A release after an arrow press ends here, or it could choose the item now under the pointer.
  if (m_pressedArrow >= 0) {
    m_pressedArrow = -1;
    update();
    return;
  }
  const auto [hit, index] = HitTest(event->position().toPoint());
  CFolderItem* item = GetItem(m_selected);
  if (index >= 0 && item && item->IsEnabled())
    m_bar.ItemChosen(*this, *item);
}

void CFolderPane::mouseMoveEvent(QMouseEvent* event)
{
  const auto [hit, index] = HitTest(event->position().toPoint());
  const int arrow = hit == fhUpArrow || hit == fhDownArrow ? hit : -1;
  // Repaints only when the highlight moves, not on every mouse event.
  if (index != m_hot || arrow != m_hotArrow) {
    m_hot = index;
    m_hotArrow = arrow;
    update();
  }
}

void CFolderPane::leaveEvent(QEvent*)
{
  m_hot = -1;
  m_hotArrow = -1;
  update();
}

void CFolderPane::changeEvent(QEvent* event)
{
  if (event->type() == QEvent::EnabledChange)
    update();
  QWidget::changeEvent(event);
}

// ---- CFolder ---------------------------------------------------------------------------

CFolder::CFolder(CFolderBar& bar, const QString& title, int image, const QVariant& data, int flags)
  : QAbstractButton(&bar), m_bar(bar), m_image(image), m_data(data), m_flags(flags)
{
  setText(title.left(kMaxTitle));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  // The folder does not open itself: only the bar can close the others and start the slide.
  connect(this, &QAbstractButton::clicked, this, [this] { m_bar.FolderClicked(*this); });
}

CFolder::~CFolder()
{
  // The pane is a child of the bar, not of this button, so Qt would not delete it along with the
  // folder.
  delete m_pane;
}

CFolderItem* CFolder::AddItem(int position, const QString& text, int image, const QVariant& data)
{
  // The pane is made with the first item, so a folder without items has none and users of GetPane
  // have to test for null.
  if (!m_pane) {
    m_pane = new CFolderPane(*this, m_bar, m_flags);
    // The bar may have received its image lists before this pane existed; each kind it was given
    // is passed on now.
    for (int kind : {0, 1, 2, 4})
      m_bar.SetPaneImageListOn(*m_pane, kind);
    // The folder may be open already, in which case the new pane has to appear.
    PlacePane();
  }
  return m_pane->AddItem(position, text, image, data);
}

void CFolder::SetOpen(bool open)
{
  m_open = open;
  PlacePane();
}

void CFolder::SetPosition(int position)
{
  m_position = position;
  PlacePane();
}

int CFolder::DrawState() const
{
  // The order sets the priority: 3 disabled, 2 pressed, 1 hovered, 0 normal. paintEvent compares
  // against these numbers.
  if (!isEnabled())
    return 3;
  if (isDown())
    return 2;
  return m_hover ? 1 : 0;
}

void CFolder::PlacePane()
{
  if (!m_pane)
    return;
  if (!m_open) {
    m_pane->hide();
    return;
  }
  // PaneRect reads the geometry of this button and the next, so both must be in place before this
  // is called.
  const QRect area = m_bar.PaneRect(*this);
  m_pane->SetAnimating(m_bar.IsAnimating());
  m_pane->setGeometry(area);
  m_pane->setVisible(area.height() >= kMinPaneHeight);
  m_pane->update();
}

void CFolder::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  QStyleOptionButton option;
  option.initFrom(this);
  option.rect = rect();
  const int state = DrawState();
  option.state |= state == 2 ? QStyle::State_Sunken : QStyle::State_Raised;
  if (state == 1)
    option.state |= QStyle::State_MouseOver;
  style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);

  int textLeft = 5;
  const QList<QPixmap>& images = m_bar.ImageList();
  const bool hasImage = m_image >= 0 && m_image < images.size();
  if ((m_flags & fbShowImage) && hasImage) {
    const QPixmap& image = images[m_image];
    // The same margin is used at the left as above, so the image sits evenly in its corner. A
    // 16-pixel image in a button 22 high gets a margin of 3, and the text starts at 16 + 3 + 10 =
    // 29.
    const int margin = (height() - image.height()) / 2;
    painter.drawPixmap(margin, margin, image);
    textLeft = image.width() + margin + 10;
  }
  // A folder without a usable image shows its title even if the flag is off, so it is not left
  // blank.
  if ((m_flags & fbShowTitle) || !hasImage) {
    const QRect box(textLeft, 0, std::max(0, width() - 5 - textLeft), height());
    painter.setPen(palette().color(state == 3 ? QPalette::Disabled : QPalette::Active, QPalette::ButtonText));
    const QString title = fontMetrics().elidedText(text(), Qt::ElideRight, box.width());
    painter.drawText(
        box, ((m_flags & fbCentreTitle) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine,
        title);
  }
}

void CFolder::enterEvent(QEnterEvent* event)
{
  m_hover = true;
  update();
  QAbstractButton::enterEvent(event);
}

void CFolder::leaveEvent(QEvent* event)
{
  m_hover = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void CFolder::mousePressEvent(QMouseEvent* event)
{
  if (event->button() == Qt::RightButton) {
    m_bar.ShowViewMenu(event->globalPosition().toPoint());
    // Kept from the base class, so a right click neither presses the button nor opens the folder.
    return;
  }
  QAbstractButton::mousePressEvent(event);
}

void CFolder::mouseReleaseEvent(QMouseEvent* event)
{
  QAbstractButton::mouseReleaseEvent(event);
}

void CFolder::resizeEvent(QResizeEvent* event)
{
  QAbstractButton::resizeEvent(event);
  PlacePane();
}

void CFolder::moveEvent(QMoveEvent* event)
{
  QAbstractButton::moveEvent(event);
  // The pane's place is derived from the button's, so it follows each move, including the steps of
  // a slide.
  PlacePane();
}

// ---- CFolderBar ------------------------------------------------------------------------

CFolderBar::CFolderBar(int flags, QWidget* parent) : QWidget(parent), m_flags(flags), m_size(flags & fbSizeMask)
{
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(&m_timer, &QTimer::timeout, this, &CFolderBar::SlideStep);
}

CFolderBar::~CFolderBar()
{
  // Has to run while the bar is still whole: the destructors of the panes report to it, and by the
  // time QWidget deletes its children the bar's members are gone.
  RemoveAllFolders();
}

CFolder* CFolderBar::AddFolder(int position, const QString& title, int image, const QVariant& data)
{
  // A running slide holds folder indices, which the insertion would shift.
  FinishSliding();
  position = std::clamp(position, 0, GetFolderCount());
  // The size now in use replaces the one in the original flags, so a folder added after a size
  // change matches the others.
  auto* folder = new CFolder(*this, title, image, data, (m_flags & ~fbSizeMask) | m_size);
  folder->setEnabled(isEnabled());
  m_folders.insert(m_folders.begin() + position, folder);
  Renumber();
  // A child created after its parent was shown stays hidden until shown explicitly.
  folder->show();
  Layout();
  update();
  return folder;
}

void CFolderBar::Renumber()
{
  for (size_t i = 0; i < m_folders.size(); ++i)
    m_folders[i]->m_index = static_cast<int>(i);
}

void CFolderBar::RemoveAllFolders()
{
  FinishSliding();
  std::vector<CFolder*> folders;
  // The list is emptied before anything is reported, so a receiver that asks the bar sees no
  // folders, while the folder in the notification is still alive until its call returns.
  folders.swap(m_folders);
  for (CFolder* folder : folders) {
    FolderBarNotify notify;
    notify.code = fbnDestroyed;
    notify.folderIndex = folder->m_index;
    notify.data = folder->m_data;
    notify.folder = folder;
    emit notifyParent(notify);
    delete folder;
  }
  update();
}

int CFolderBar::GetOpenFolderIndex() const
{
  for (const CFolder* folder : m_folders)
    if (folder->IsOpen())
      return folder->Index();
  return -1;
}

CFolder* CFolderBar::GetFolder(int index) const
{
  return index >= 0 && index < GetFolderCount() ? m_folders[static_cast<size_t>(index)] : nullptr;
}

// -2 means there is no such folder or it has no pane; -1 comes from a pane without a selection.
int CFolderBar::GetFolderSelectedItem(int index) const
{
  const CFolder* folder = GetFolder(index);
  return folder && folder->GetPane() ? folder->GetPane()->GetSelectedItem() : -2;
}

void CFolderBar::SelectFolder(int index, bool keepIfOpen, bool notify)
{
  if (index < 0 || index >= GetFolderCount())
    return;
  // Completes any slide first, so that the positions Slide reads are final.
  FinishSliding();
  const int open = GetOpenFolderIndex();
  bool reopened = false;
  // Choosing the folder already open does nothing with keepIfOpen. Otherwise fbReopenNext moves on
  // to the next folder; without that flag, or on the last folder, the same one is opened again.
  if (index == open) {
    if (keepIfOpen)
      return;
    if ((m_flags & fbReopenNext) && index + 1 < GetFolderCount())
      ++index;
    else
      reopened = true;
  }
  // Closing all before opening one keeps at most one open, which GetOpenFolderIndex depends on
  // when it returns the first it finds.
  for (CFolder* folder : m_folders)
    folder->SetOpen(false);
  CFolder* folder = m_folders[static_cast<size_t>(index)];
  folder->SetOpen(true);
  if (open != index)
    Slide(open, index);
  if (notify) {
    // Opening the same folder again clears its selection, without a report of its own.
    if (reopened && folder->GetPane())
      folder->GetPane()->SelectItem(-1, false);
    FolderBarNotify report;
    report.code = fbnFolderOpened;
    report.folderIndex = index;
    report.data = folder->GetData();
    report.folder = folder;
    emit notifyParent(report);
  }
}

void CFolderBar::SelectItem(int folder, int item, bool notify)
{
  // Opens the folder silently, so notify concerns the item alone. If the folder is already open it
  // stays as it is.
  SelectFolder(folder, true, false);
  CFolder* target = GetFolder(folder);
  if (target && target->GetPane())
    target->GetPane()->SelectItem(item, notify);
}

void CFolderBar::FolderClicked(CFolder& folder)
{
  SelectFolder(folder.Index(), false, true);
}

void CFolderBar::ItemChosen(CFolderPane&, CFolderItem& item)
{
  // The item's folder is taken to be the open one, since the panes of closed folders are hidden.
  CFolder* open = GetOpenFolder();
  FolderBarNotify notify;
  notify.code = fbnItemChosen;
  notify.folderIndex = open ? open->Index() : -1;
  notify.itemIndex = item.Index();
  notify.data = item.GetData();
  notify.folder = open;
  notify.item = &item;
  emit notifyParent(notify);
}

void CFolderBar::SetIconSize(int size)
{
  m_size = size & fbSizeMask;
  for (CFolder* folder : m_folders) {
    // The folder's flags carry the size as well, because a pane made later takes it from them.
    folder->m_flags = (folder->m_flags & ~fbSizeMask) | m_size;
    if (folder->GetPane())
      folder->GetPane()->SetIconSize(m_size);
  }
}

void CFolderBar::SetPaneImageList(int kind, const QList<QPixmap>& images)
{
  const int list = ListOfKind(kind);
  m_paneImages[list] = images;
  // Tells a list that was given but is empty from one never given; the latter leaves a new pane's
  // presets alone.
  m_paneImagesGiven[list] = true;
  for (CFolder* folder : m_folders)
    if (folder->GetPane())
      folder->GetPane()->SetImageList(kind, images);
}

void CFolderBar::SetPaneImageListOn(CFolderPane& pane, int kind) const
{
  const int list = ListOfKind(kind);
  if (m_paneImagesGiven[list])
    pane.SetImageList(kind, m_paneImages[list]);
}

void CFolderBar::SetEmptyText(const QString& text)
{
  m_emptyText = text;
  update();
}

QRect CFolderBar::PaneRect(const CFolder& folder) const
{
  const QRect button = folder.geometry();
  // bottom() is the last row inside, so one + 1 leaves the button and the other leaves a gap. With
  // a button on rows 0 to 19 and the next at 200, the pane starts at 21 and is 199 - 21 = 178
  // high.
  const int top = button.bottom() + 1 + 1;
  int bottom = height();
  const CFolder* next = GetFolder(folder.Index() + 1);
  if (next)
    bottom = next->geometry().top() - 1;
  else if (!folder.IsOpen() && (m_flags & fbLastClosedEmpty))
    bottom = button.bottom() + 1 + 1;
  // Buttons that touch or overlap would give a negative height; this makes it 0, and PlacePane
  // then hides the pane.
  bottom = std::max(bottom, top);
  return QRect(button.left(), top, button.width(), bottom - top);
}

void CFolderBar::Layout()
{
  // Runs from last to first because PlacePane measures up to the next button, which must already
  // be in its new place.
  for (int i = GetFolderCount() - 1; i >= 0; --i) {
    CFolder* folder = m_folders[static_cast<size_t>(i)];
    const int y = folder->Position() == 0 ? TopY(i) : BottomY(i);
    folder->setGeometry(0, y, width(), kButtonHeight);
    folder->PlacePane();
  }
}

void CFolderBar::Slide(int from, int to)
{
  if (from == to)
    return;
  CFolder* target = GetFolder(to);
  m_slide = {};
  m_slide.from = from;
  m_slide.to = to;
  // Position 0 rests at the top and 1 at the bottom. A target at the bottom moves up together with
  // the bottom folders before it; otherwise the top folders after it move down. With folders 0 to
  // 3 and only 0 at the top, opening 2 moves 1 and 2 up, and opening 0 again moves the same two
  // down.
  m_slide.up = target->Position() == 1;
  for (CFolder* folder : m_folders) {
    const int i = folder->Index();
    if (m_slide.up ? (folder->Position() == 1 && i <= to) : (folder->Position() == 0 && i > to))
      m_slide.moving.push_back(i);
  }
  // The height left over by the buttons is how far each moving one has to go.
  m_slide.distance = height() - kButtonHeight * GetFolderCount();
  // Set before the branch, because FinishSliding does nothing while no slide is active. Without a
  // timer interval, free space or folders to move, it completes the change at once.
  m_slide.active = true;
  if (m_interval > 0 && m_slide.distance > 0 && !m_slide.moving.empty())
    m_timer.start(m_interval);
  else
    FinishSliding();
}

void CFolderBar::SlideStep()
{
  if (!m_slide.active) {
    m_timer.stop();
    return;
  }
  m_slide.travelled += kButtonHeight;
  if (m_slide.travelled >= m_slide.distance) {
    FinishSliding();
    return;
  }
  for (int i : m_slide.moving) {
    // Computed from the resting place and the total travelled, so no error builds up from step to
    // step.
    const int y = m_slide.up ? BottomY(i) - m_slide.travelled : TopY(i) + m_slide.travelled;
    m_folders[static_cast<size_t>(i)]->move(0, y);
  }
  // These panes depend on neighbouring buttons that may have moved. from is -1 when nothing was
  // open, and GetFolder answers that with null.
  for (int i : {m_slide.from, m_slide.to})
    if (CFolder* folder = GetFolder(i))
      folder->PlacePane();
}

void CFolderBar::FinishSliding()
{
  // Other methods call this as a precaution, so it must be harmless when nothing slides.
  if (!m_slide.active)
    return;
  m_timer.stop();
  m_slide.active = false;
  // The positions change only now; during the slide they still name the starting side. They are
  // written directly, since Layout then places all buttons and panes together.
  for (int i : m_slide.moving)
    if (CFolder* folder = GetFolder(i))
      folder->m_position = m_slide.up ? 0 : 1;
  Layout();
}

void CFolderBar::SetMenu(QMenu* menu)
{
  // Otherwise the former menu would go on changing this bar's icon size.
  if (m_menu)
    disconnect(m_menu, nullptr, this, nullptr);
  m_menu = menu;
  if (menu)
    connect(menu, &QMenu::triggered, this, [this](QAction* action) { DoViewCommand(action->data().toInt()); });
}

void CFolderBar::ShowViewMenu(const QPoint& globalPos)
{
  ViewMenu()->popup(globalPos);
}

QMenu* CFolderBar::ViewMenu()
{
  // The bar's own menu is made only when needed and none was given; a given menu takes precedence.
  if (!m_menu && !m_ownMenu) {
    m_ownMenu = new QMenu(this);
    AddFolderBarViewCommands(m_ownMenu);
    connect(m_ownMenu, &QMenu::triggered, this, [this](QAction* action) { DoViewCommand(action->data().toInt()); });
  }
  QMenu* menu = m_menu ? m_menu.data() : m_ownMenu;
  // Marks are refreshed on every request, because SetIconSize can change the size without going
  // through the menu.
  for (QAction* action : menu->actions())
    action->setChecked(action->data().toInt() == FolderBarCommandOfSize(m_size));
  return menu;
}

bool CFolderBar::DoViewCommand(int command)
{
  const int size = FolderBarSizeOfCommand(command);
  // False tells the caller that the command is not one of the size commands.
  if (!size)
    return false;
  SetIconSize(size);
  // Sent for a choice made by command, not for a direct SetIconSize call.
  emit iconSizeChosen(size);
  return true;
}

void CFolderBar::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  painter.fillRect(rect(), FaceColour(*this, m_flags));
  // The text stands in for folders, so it appears only while there are none.
  if (!m_folders.empty() || m_emptyText.isEmpty())
    return;
  painter.setPen(palette().color(QPalette::WindowText));
  // Starts 20 pixels above the middle and reaches to the lower edge, leaving room for wrapped
  // lines.
  const QRect box(20, height() / 2 - 20, std::max(0, width() - 40), height() - (height() / 2 - 20));
  painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_emptyText);
}

void CFolderBar::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  // The slide's distance was worked out for the old height. Layout is still called below, since
  // this returns early when nothing slides.
  FinishSliding();
  Layout();
}

void CFolderBar::mousePressEvent(QMouseEvent* event)
{
  if (event->button() == Qt::RightButton)
    ShowViewMenu(event->globalPosition().toPoint());
}

void CFolderBar::changeEvent(QEvent* event)
{
  // Folders take over the bar's state both ways, replacing one set on a single folder.
  if (event->type() == QEvent::EnabledChange)
    for (CFolder* folder : m_folders)
      folder->setEnabled(isEnabled());
  QWidget::changeEvent(event);
}

}  // namespace quarn::shell
