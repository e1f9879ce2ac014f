/*
 * Shows a week as one row per day and lets the user draw, move, resize, join and delete the
 * periods of allowed access in it with the mouse. Each day owns its periods in a fixed set of
 * slots, with start and end in minutes since midnight. A press picks or creates a period, moves
 * change it in quarter-hour steps, and the release joins periods that touch and drops those that
 * are too short. The period under the pointer or being dragged is held as a raw pointer into a
 * day's slots, so code that frees a period must first clear that pointer. Changes made by the user
 * are announced with timeZoneChanged; those made through AddTimeZone and ClearDay are not.
 */
#include "gui/controls/TimeZonesCtrl.h"

#include <QLinearGradient>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// The quarter hours of a day: 24 * 4.
constexpr int kQuarters = 96;
constexpr int kIconSize = 24;

QColor Brighter(const QColor& colour, int amount)
{
  // Each channel stops at 255, because QColor treats larger components as an invalid colour.
  return QColor(std::min(255, colour.red() + amount), std::min(255, colour.green() + amount),
                std::min(255, colour.blue() + amount));
}

QString TimeLabel(int minutes)
{
  // Only the minutes are padded: 545 gives "9:05" and 1440 gives "24:00".
  return QStringLiteral("%1:%2").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

// ---- CDay ----

CTimeZonesCtrl::CTimeZone* CTimeZonesCtrl::CDay::AddTimeZone(int start, int end)
{
  // Takes the first free slot, so slot order is not time order. The times are stored as given,
  // without a comparison with the other periods; null means that all slots are taken.
  for (auto& slot : m_slots) {
    if (!slot) {
      slot = std::make_unique<CTimeZone>(CTimeZone{static_cast<qint16>(start), static_cast<qint16>(end)});
      return slot.get();
    }
  }
  return nullptr;
}

void CTimeZonesCtrl::CDay::Clear()
{
  // Frees the periods, so pointers handed out earlier by AddTimeZone, FindZoneAt or Zone dangle
  // afterwards.
  for (auto& slot : m_slots)
    slot.reset();
}

void CTimeZonesCtrl::CDay::RemoveZone(const CTimeZone* zone)
{
  for (auto& slot : m_slots) {
    if (slot.get() == zone)
      slot.reset();
  }
}

CTimeZonesCtrl::CTimeZone* CTimeZonesCtrl::CDay::FindZoneAt(int minute) const
{
  if (minute < 0)
    return nullptr;
  // Both ends count as inside. Where one period ends at the minute another starts, the one in the
  // lower slot is found.
  for (const auto& slot : m_slots) {
    if (slot && slot->start <= minute && minute <= slot->end)
      return slot.get();
  }
  return nullptr;
}

void CTimeZonesCtrl::CDay::CopyFrom(const CDay& other)
{
  // Copying a day onto itself would replace each period with a new object and leave pointers to
  // the old ones dangling.
  if (&other == this)
    return;
  for (size_t i = 0; i < m_slots.size(); ++i) {
    // Each day gets its own copy in the same slot, so later edits to one day don't show in the
    // other.
    m_slots[i] = other.m_slots[i] ? std::make_unique<CTimeZone>(*other.m_slots[i]) : nullptr;
  }
}

int CTimeZonesCtrl::CDay::SlotOf(const CTimeZone* zone) const
{
  for (size_t i = 0; i < m_slots.size(); ++i) {
    // Without the test for null, a null zone would match the first empty slot.
    if (zone && m_slots[i].get() == zone)
      return static_cast<int>(i);
  }
  return -1;
}

bool CTimeZonesCtrl::CDay::IsFull() const
{
  return std::all_of(m_slots.begin(), m_slots.end(), [](const auto& slot) { return slot != nullptr; });
}

// ---- CTimeZonesCtrl ----

CTimeZonesCtrl::CTimeZonesCtrl(QWidget* parent) : QWidget(parent)
{
  // Without tracking, move events arrive only while a button is down, and the hover highlight and
  // cursor shapes would not follow the pointer.
  setMouseTracking(true);
  // Qt then no longer clears the widget before painting, which is why paintEvent must fill the
  // whole area itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_background = palette().color(QPalette::Base);
  const QLocale locale;
  // Day 0 is Sunday, while QLocale counts Monday as 1 to Sunday as 7. The day names share m_texts
  // with the other captions, so SetText can replace them too.
  for (int day = 0; day < kDays; ++day)
    m_texts[static_cast<size_t>(day)] = locale.dayName(day == 0 ? 7 : day, QLocale::LongFormat);
  m_texts[TextAllowed] = QStringLiteral("Access allowed");
  m_texts[TextDenied] = QStringLiteral("Access denied");
  m_texts[TextRemove] = QStringLiteral("Remove...");
  m_texts[TextAllDays] = QStringLiteral("All days like this one");
  m_texts[TextWorkingDays] = QStringLiteral("All working days like this one");
  QFont small = font();
  small.setPointSize(8);
  setFont(small);
  DoLayout();
}

CTimeZonesCtrl::~CTimeZonesCtrl() = default;

bool CTimeZonesCtrl::AddTimeZone(int day, int start, int end)
{
  if (day < 0 || day >= kDays)
    return false;
  const bool added = Day(day).AddTimeZone(start, end) != nullptr;
  update();
  return added;
}

void CTimeZonesCtrl::ClearDay(int day)
{
  if (day < 0 || day >= kDays)
    return;
  // The hot period belongs to this day and is about to be freed, so the pointer has to go first.
  if (m_hotDay == day)
    m_hotZone = nullptr;
  Day(day).Clear();
  update();
}

void CTimeZonesCtrl::SetLayout(const Layout& layout)
{
  m_layout = layout;
  DoLayout();
  updateGeometry();
  update();
}

void CTimeZonesCtrl::SetBackgroundColor(const QColor& colour)
{
  m_background = colour;
  update();
}

void CTimeZonesCtrl::SetText(int index, const QString& text)
{
  if (index < 0 || index >= TextCount)
    return;
  // Longer texts are cut to 259 characters.
  m_texts[static_cast<size_t>(index)] = text.left(259);
  update();
}

void CTimeZonesCtrl::SetReadOnly(bool readOnly)
{
  m_readOnly = readOnly;
  update();
}

void CTimeZonesCtrl::SetShowLegend(bool show)
{
  m_showLegend = show;
  update();
}

void CTimeZonesCtrl::DoLayout()
{
  const QRect client = rect();
  // The geometry members below are derived from m_layout and the widget's size, so a change to
  // either must be followed by this method. The row height stays at least 1 however small the
  // widget gets.
  m_rowHeight = std::max(1, (client.height() - m_layout.gridTop - m_layout.bottomMargin) / kDays - m_layout.rowSpacing);
  m_usableWidth = client.width() - m_layout.gridLeft - m_layout.rightMargin;
  // Quarters have a whole number of pixels: a usable width of 600 gives 600 / 96 = 6, a grid 576
  // wide, and 24 pixels left over at the right.
  m_quarterWidth = std::max(0, m_usableWidth / kQuarters);
  // At 6 pixels a quarter, one pixel stands for 2.5 minutes. A widget too narrow for the grid gets
  // 0 here instead of a division by zero.
  m_minutesPerPixel = m_quarterWidth > 0 ? double(kDayMinutes) / (m_quarterWidth * kQuarters) : 0.0;
}

int CTimeZonesCtrl::RowTop(int day) const
{
  return m_layout.gridTop + day * (m_rowHeight + m_layout.rowSpacing);
}

int CTimeZonesCtrl::XOfMinute(int minute) const
{
  // Rounds down to the quarter hour, so minute 100 lies at quarter 6. ZoneRect rounds to the
  // nearest one instead.
  return m_layout.gridLeft + (minute / 15) * m_quarterWidth;
}

QRect CTimeZonesCtrl::ZoneRect(int day, const CTimeZone& zone) const
{
  // Adding 7 before the division rounds to the nearest quarter: 547 gives 36 (9:00) and 548 gives
  // 37 (9:15). The extra pixel on the right edge lets the border fall on the grid line.
  const int left = m_layout.gridLeft + ((zone.start + 7) / 15) * m_quarterWidth;
  const int right = m_layout.gridLeft + ((zone.end + 7) / 15) * m_quarterWidth + 1;
  if (left >= right)
    return {};
  const int top = RowTop(day);
  // The bar keeps 5 pixels clear above and below, so in a row 10 pixels high or less the rectangle
  // is empty and paintEvent skips it.
  return QRect(left, top + 5, right - left, m_rowHeight - 10);
}

CTimeZonesCtrl::Hit CTimeZonesCtrl::HitTest(QPoint point) const
{
  Hit hit;
  const int gridRight = m_layout.gridLeft + kQuarters * m_quarterWidth;
  bool inGrid = false;
  for (int row = 0; row < kDays && !inGrid; ++row) {
    const int top = RowTop(row);
    if (point.y() >= top && point.y() <= top + m_rowHeight) {
      // The day is set as soon as the height fits, even when the pointer is left or right of the
      // grid; in that case the minute is not set.
      hit.day = row;
      // The right border counts as inside, so that a period can be dragged to the very end of the
      // day.
      inGrid = point.x() >= m_layout.gridLeft && point.x() <= gridRight;
    }
  }
  if (!inGrid)
    return hit;
  // Converts to minutes and rounds down to a quarter: 250 pixels into a grid with 2.5 minutes a
  // pixel is minute 625, which becomes 615.
  const auto minute = static_cast<qint16>(std::floor((point.x() - m_layout.gridLeft) * m_minutesPerPixel));
  hit.minute = minute - minute % 15;
  return hit;
}

CTimeZonesCtrl::ZonePart CTimeZonesCtrl::PartAt(const CTimeZone& zone, int minute)
{
  if (minute < zone.start || minute > zone.end)
    return PartOutside;
  // HitTest delivers multiples of 15, so a 10-minute edge catches just the end quarters of an
  // aligned period. For 480 to 600, 480 is the start edge, 495 to 585 are the body and 600 is the
  // end edge. The start is tested first and wins when start and end coincide.
  if (minute <= zone.start + 10)
    return PartStartEdge;
  if (minute >= zone.end - 10)
    return PartEndEdge;
  return PartBody;
}

QSize CTimeZonesCtrl::sizeHint() const
{
  // Asks for at least 6 pixels a quarter; the extra pixel in the width is for the closing grid
  // line.
  const int quarter = std::max(6, fontMetrics().horizontalAdvance(QLatin1Char('0')) - 1);
  const int row = fontMetrics().height() + 12;
  return {m_layout.gridLeft + kQuarters * quarter + m_layout.rightMargin + 1,
          m_layout.gridTop + kDays * (row + m_layout.rowSpacing) + m_layout.bottomMargin};
}

QSize CTimeZonesCtrl::minimumSizeHint() const
{
  return {m_layout.gridLeft + kQuarters * 3 + m_layout.rightMargin + 1,
          m_layout.gridTop + kDays * (16 + m_layout.rowSpacing) + m_layout.bottomMargin};
}

void CTimeZonesCtrl::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  DoLayout();
}

void CTimeZonesCtrl::changeEvent(QEvent* event)
{
  // The text colour and the font are read while painting, so a repaint is enough to pick up the
  // change.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
    update();
  QWidget::changeEvent(event);
}

void CTimeZonesCtrl::Notify(const CTimeZone* zone, QList<int> days)
{
  // A null zone means that the listed days changed as a whole. A zone passed here still belongs to
  // its day, and later edits can free it, so a receiver should not keep the pointer.
  std::sort(days.begin(), days.end());
  emit timeZoneChanged(zone, days);
}

// ---- mouse editing ----

bool CTimeZonesCtrl::MoveAllowed(const Hit& hit, int delta) const
{
  // Decides whether the dragged period may take its new place. The pointer's row need not be the
  // period's own: only the horizontal position counts, so a drag may wander over other days.
  if (hit.day < 0 || hit.minute < 0 || hit.minute > kDayMinutes || !m_hotZone)
    return false;
  const CTimeZone& zone = *m_hotZone;
  // An edge may not reach or cross the opposite one, which keeps a dragged period from shrinking
  // to nothing or turning round.
  if (m_dragMode == DragStart && hit.minute >= zone.end)
    return false;
  if ((m_dragMode == DragNew || m_dragMode == DragEnd) && hit.minute <= zone.start)
    return false;
  // Only the end that the drag mode moves is shifted; DragMove shifts both by the same amount and
  // so keeps the length.
  const int newStart = (m_dragMode == DragStart || m_dragMode == DragMove) ? zone.start + delta : zone.start;
  const int newEnd = (m_dragMode == DragStart) ? zone.end : zone.end + delta;
  if (newStart < 0 || newEnd > kDayMinutes)
    return false;
  const CDay& day = Day(m_hotDay);
  for (int slot = 0; slot < kSlots; ++slot) {
    const CTimeZone* other = day.Zone(slot);
    if (!other || other == m_hotZone)
      continue;
    // The strict comparisons let periods touch but not overlap. Next to a period from 480 to 600,
    // a new start of 600 is allowed, while 585 is refused because 600 then lies inside.
    const bool startInside = other->start > newStart && other->start < newEnd;
    const bool endInside = other->end > newStart && other->end < newEnd;
    // Catches the case the two tests above miss, where the new place lies wholly within the other
    // period or equals it.
    const bool covers = other->start <= newStart && other->end >= newEnd;
    if (startInside || endInside || covers)
      return false;
  }
  return true;
}

void CTimeZonesCtrl::mousePressEvent(QMouseEvent* event)
{
  const Hit hit = HitTest(event->position().toPoint());
  if (m_readOnly || hit.day < 0 || hit.minute < 0 || hit.minute > kDayMinutes) {
    QWidget::mousePressEvent(event);
    return;
  }
  m_hit = hit;
  if (event->button() == Qt::RightButton) {
    ShowMenu(hit, event->globalPosition().toPoint());
    return;
  }
  if (event->button() != Qt::LeftButton)
    return;
  CDay& day = Day(hit.day);
  // Set again by the first move that changes the period; the release uses it to tell a plain click
  // from a drag.
  m_dragAnnounced = false;
  if (CTimeZone* zone = day.FindZoneAt(hit.minute)) {
    m_hotZone = zone;
    m_hotDay = hit.day;
    switch (PartAt(*zone, hit.minute)) {
    case PartStartEdge:
      m_dragMode = DragStart;
      break;
    case PartEndEdge:
      m_dragMode = DragEnd;
      break;
    default:
      m_dragMode = DragMove;
      // Remembers where in the body the period was grabbed, so that it moves by the pointer's
      // distance and doesn't jump to it.
      m_anchor = hit.minute;
      break;
    }
    setCursor(Qt::SizeHorCursor);
  } else if (CTimeZone* created = day.AddTimeZone(hit.minute, hit.minute)) {
    m_hotZone = created;
    m_hotDay = hit.day;
    m_dragMode = DragNew;
    setCursor(Qt::SizeHorCursor);
  } else {
    // All slots of the day are taken. The drag mode stays as it was, so the moves that follow
    // start no new period.
    setCursor(Qt::ForbiddenCursor);
  }
  update();
}

void CTimeZonesCtrl::mouseMoveEvent(QMouseEvent* event)
{
  const Hit hit = HitTest(event->position().toPoint());
  const bool dragging = m_dragMode != DragNone;
  const bool onlyLeft = event->buttons() == Qt::LeftButton;
  // During a drag the hot period stays the one that was pressed, even when the pointer passes over
  // another.
  if (!dragging) {
    m_hotZone = hit.day >= 0 ? Day(hit.day).FindZoneAt(hit.minute) : nullptr;
    m_hotDay = m_hotZone ? hit.day : -1;
  }
  m_hit = hit;
  // Leaving the grid does not end a drag: the mode and the period are kept, and the drag goes on
  // when the pointer returns.
  if (hit.day < 0 || hit.minute < 0) {
    setCursor(onlyLeft ? Qt::ForbiddenCursor : Qt::ArrowCursor);
    m_hoverPart = PartOutside;
    update();
    return;
  }
  const ZonePart part = m_hotZone ? PartAt(*m_hotZone, hit.minute) : PartOutside;
  if (dragging || part == PartStartEdge || part == PartEndEdge) {
    setCursor(Qt::SizeHorCursor);
  } else if (part == PartBody) {
    setCursor(m_readOnly ? Qt::ArrowCursor : Qt::PointingHandCursor);
  } else {
    setCursor(onlyLeft && !m_readOnly ? Qt::ForbiddenCursor : Qt::ArrowCursor);
  }
  if (dragging && m_hotZone) {
    CTimeZone& zone = *m_hotZone;
    // The point from which the step is measured: the edge being dragged, or the last anchor when
    // the whole period moves.
    const int reference = (m_dragMode == DragNew || m_dragMode == DragEnd) ? zone.end
                          : m_dragMode == DragStart                        ? zone.start
                                                                           : m_anchor;
    const int delta = hit.minute - reference;
    // Within the same quarter hour nothing changes, so no signal is sent.
    if (delta != 0) {
      if (!MoveAllowed(hit, delta)) {
        setCursor(Qt::ForbiddenCursor);
      } else {
        switch (m_dragMode) {
        case DragNew:
        case DragEnd:
          zone.end = static_cast<qint16>(hit.minute);
          break;
        case DragStart:
          zone.start = static_cast<qint16>(hit.minute);
          break;
        case DragMove:
          // A period from 480 to 600 grabbed at 510 and pulled to 540 has a delta of 30 and
          // becomes 510 to 630.
          zone.start = static_cast<qint16>(zone.start + delta);
          zone.end = static_cast<qint16>(zone.end + delta);
          // The anchor must follow, or the next event would add the distance already covered once
          // more.
          m_anchor = hit.minute;
          break;
        case DragNone:
          break;
        }
        m_dragAnnounced = true;
        Notify(&zone, {m_hotDay});
      }
    }
    update();
    return;
  }
  const int slot = m_hotZone ? Day(m_hotDay).SlotOf(m_hotZone) : -1;
  // Repaints only when the pointer comes to another part, day or slot, not on every mouse event.
  if (part != m_hoverPart || hit.day != m_hoverDay || slot != m_hoverSlot) {
    m_hoverPart = part;
    m_hoverDay = hit.day;
    m_hoverSlot = slot;
    update();
  }
}

void CTimeZonesCtrl::mouseReleaseEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton)
    return;
  if (m_readOnly)
    return;
  const DragMode mode = m_dragMode;
  m_dragMode = DragNone;
  CTimeZone* zone = m_hotZone;
  const int dayIndex = m_hotDay;
  if (zone && dayIndex >= 0) {
    CDay& day = Day(dayIndex);
    bool merged = false;
    // Joins the period with neighbours it touches, on either side: 480 to 600 dropped against 600
    // to 720 becomes 480 to 720 and frees a slot. MoveAllowed has kept overlaps out of the drag,
    // so comparing the ends for equality is enough.
    for (int slot = 0; slot < kSlots; ++slot) {
      CTimeZone* other = day.Zone(slot);
      if (!other || other == zone)
        continue;
      if (other->end == zone->start) {
        zone->start = other->start;
      } else if (other->start == zone->end) {
        zone->end = other->end;
      } else {
        continue;
      }
      // The neighbour's time has been taken over above, so it can be freed now.
      day.RemoveZone(other);
      merged = true;
    }
    // Periods shorter than a quarter hour are dropped, among them the zero-length one that a press
    // on an empty spot creates.
    if (zone->end - zone->start < 15) {
      day.RemoveZone(zone);
      m_hotZone = nullptr;
      m_hotDay = -1;
      // A period made by a click without drag was never announced: it leaves no trace.
      if (merged || mode != DragNew || m_dragAnnounced)
        Notify(nullptr, {dayIndex});
    } else if (merged) {
      // The steps of the drag were announced as they happened; only the joining is news here.
      Notify(zone, {dayIndex});
    }
  }
  setCursor(Qt::ArrowCursor);
  update();
}

void CTimeZonesCtrl::leaveEvent(QEvent* event)
{
  // A drag still needs its period when the pointer leaves the widget, so the hot state is cleared
  // only between drags.
  if (m_dragMode == DragNone) {
    m_hotZone = nullptr;
    m_hotDay = -1;
    m_hoverPart = PartOutside;
    update();
  }
  QWidget::leaveEvent(event);
}

// ---- popup menu and its commands ----

void CTimeZonesCtrl::ShowMenu(const Hit& hit, QPoint globalPos)
{
  delete m_menu;
  m_menu = new QMenu(this);
  m_menu->setObjectName(QStringLiteral("timeZonesMenu"));
  if (Day(hit.day).FindZoneAt(hit.minute)) {
    // The action keeps the day and minute, not a pointer, because popup returns at once and the
    // period may be gone by the time the user chooses.
    QAction* remove = m_menu->addAction(Text(TextRemove), this, [this, hit] { RemoveZoneAt(hit.day, hit.minute); });
    remove->setObjectName(QStringLiteral("removeZone"));
    m_menu->addSeparator();
  }
  m_menu->addAction(Text(TextAllDays), this, [this, hit] { CopyToAllDays(hit.day); })
      ->setObjectName(QStringLiteral("allDays"));
  m_menu->addAction(Text(TextWorkingDays), this, [this, hit] { CopyToWorkingDays(hit.day); })
      ->setObjectName(QStringLiteral("workingDays"));
  m_menu->popup(globalPos);
}

void CTimeZonesCtrl::RemoveZoneAt(int day, int minute)
{
  if (day < 0 || day >= kDays)
    return;
  CTimeZone* zone = Day(day).FindZoneAt(minute);
  if (!zone)
    return;
  // Announced before the removal, so that receivers get a pointer to a live period; during the
  // signal the day still contains it.
  Notify(zone, {day});
  if (zone == m_hotZone) {
    m_hotZone = nullptr;
    m_hotDay = -1;
  }
  Day(day).RemoveZone(zone);
  update();
}

void CTimeZonesCtrl::CopyDayTo(int day, const QList<int>& targets)
{
  if (day < 0 || day >= kDays)
    return;
  QList<int> changed;
  for (int target : targets) {
    if (target == day)
      continue;
    // CopyFrom frees the target's periods, and the hot one may be among them.
    if (target == m_hotDay) {
      m_hotZone = nullptr;
      m_hotDay = -1;
    }
    Day(target).CopyFrom(Day(day));
    changed.append(target);
  }
  // One signal covers all the changed days. The source day is not listed: copying from day 3 to
  // the working days reports 1, 2, 4 and 5.
  Notify(nullptr, changed);
  update();
}

void CTimeZonesCtrl::CopyToAllDays(int day)
{
  CopyDayTo(day, {0, 1, 2, 3, 4, 5, 6});
}

void CTimeZonesCtrl::CopyToWorkingDays(int day)
{
  // Monday to Friday, as day 0 is Sunday.
  CopyDayTo(day, {1, 2, 3, 4, 5});
}

// ---- painting ----

void CTimeZonesCtrl::PaintIcon(QPainter& painter, int index, QPoint topLeft) const
{
  const QRectF box(topLeft, QSizeF(kIconSize, kIconSize));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (index == 1) {  // day: a sun
    painter.setPen(QPen(QColor(230, 160, 20), 1.5));
    const QPointF centre = box.center();
    // Eight rays, 45 degrees apart, run from radius 7 to 11 and leave a small gap around the disc
    // of radius 5.5.
    for (int ray = 0; ray < 8; ++ray) {
      const double angle = ray * M_PI / 4;
      painter.drawLine(centre + QPointF(std::cos(angle) * 7, std::sin(angle) * 7),
                       centre + QPointF(std::cos(angle) * 11, std::sin(angle) * 11));
    }
    painter.setBrush(QColor(250, 200, 40));
    painter.drawEllipse(centre, 5.5, 5.5);
  } else {  // night: a crescent moon
    QPainterPath moon;
    moon.addEllipse(box.adjusted(4, 4, -4, -4));
    QPainterPath bite;
    // A circle of the moon's own size, 16 pixels, shifted 5 to the right and 3 up; subtracting it
    // leaves the crescent.
    bite.addEllipse(box.adjusted(9, 1, 1, -7));
    painter.setPen(QPen(QColor(70, 80, 140), 1));
    painter.setBrush(QColor(120, 135, 200));
    painter.drawPath(moon.subtracted(bite));
  }
  painter.restore();
}

void CTimeZonesCtrl::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  const QRect client = rect();
  painter.fillRect(client, m_background);
  const QPen gridPen(m_gridColour, 1);
  const QPen markerPen(m_markerColour, 1);
  const int q = m_quarterWidth;
  const int gl = m_layout.gridLeft;
  const int gridRight = gl + kQuarters * q;
  const QColor textColour = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text);

  // The icons are centred on the start, middle and end of the day, with half an icon's width taken
  // off each position.
  PaintIcon(painter, 0, QPoint(gl - 12, m_layout.iconTop));
  PaintIcon(painter, 1, QPoint(gl + 48 * q - 12, m_layout.iconTop));
  PaintIcon(painter, 0, QPoint(gridRight - 12, m_layout.iconTop));

  auto gradient = [](const QRect& box, const QColor& top, const QColor& bottom) {
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    return fill;
  };
  const bool showHot = !m_readOnly;

  for (int row = 0; row < kDays; ++row) {
    const int y = RowTop(row);
    painter.setPen(gridPen);
    for (int i = 0; i < kQuarters; ++i) {
      // Lines are full height every three hours, 2 pixels shorter at each end on the other hours,
      // and 4 on the remaining quarters.
      const int inset = i % 12 == 0 ? 0 : (i % 4 == 0 ? 2 : 4);
      const int x = gl + i * q;
      painter.drawLine(x, y + inset, x, y + m_rowHeight - inset);
    }
    const QRect bar(gl, y + 5, kQuarters * q + 1, m_rowHeight - 10);
    painter.setBrush(Qt::NoBrush);
    // With a one-pixel pen, drawRect reaches one pixel beyond the rectangle's width and height,
    // hence the reduction.
    painter.drawRect(bar.adjusted(0, 0, -1, -1));
    const QRect barInside = bar.adjusted(1, 1, -1, -1);
    // The whole day is first painted as denied; the allowed periods are then laid over it.
    painter.fillRect(barInside, gradient(barInside, m_deniedTop, m_deniedBottom));
    // The loop above draws the left line of each quarter, so the last one needs its right border
    // drawn separately.
    painter.drawLine(gridRight, y, gridRight, y + m_rowHeight);

    painter.setPen(textColour);
    const QRect nameBox(m_layout.dayNameLeft, y, gl - 10 - m_layout.dayNameLeft, std::max(16, m_rowHeight));
    painter.drawText(nameBox, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(Text(row), Qt::ElideRight, nameBox.width()));

    for (int slot = 0; slot < kSlots; ++slot) {
      const CTimeZone* zone = Day(row).Zone(slot);
      if (!zone)
        continue;
      const QRect box = ZoneRect(row, *zone);
      if (box.isEmpty())
        continue;
      const bool hot = showHot && zone == m_hotZone;
      painter.setPen(gridPen);
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(box.adjusted(0, 0, -1, -1));
      const QRect inside = box.adjusted(1, 1, -1, -1);
      const int lift = hot ? 25 : 0;
      painter.fillRect(inside, gradient(inside, Brighter(m_allowedTop, lift), Brighter(m_allowedBottom, lift)));
    }
  }

  // Hour labels every three hours, ending at the label line.
  const QFontMetrics metrics = painter.fontMetrics();
  // QRect::bottom is one less than top plus height, so 1 is added to get the true lower edge.
  const int labelBottom = client.bottom() + 1 - m_layout.labelOffset;
  painter.setPen(textColour);
  for (int hour = 0; hour <= 24; hour += 3) {
    const QString label = QStringLiteral("%1:00").arg(hour);
    const int width = metrics.horizontalAdvance(label);
    const int x = gl + hour * 4 * q;
    painter.drawText(QRect(x - width / 2 - 1, labelBottom - metrics.height(), width + 2, metrics.height()),
                     Qt::AlignCenter, label);
  }

  if (m_showLegend) {
    const int bottom = client.bottom() + 1 - m_layout.legendOffset;
    const struct {
      int top;
      QColor from, to;
      int text;
    } entries[] = {{bottom - 40, m_deniedTop, m_deniedBottom, TextDenied},
                   {bottom - 15, m_allowedTop, m_allowedBottom, TextAllowed}};
    for (const auto& entry : entries) {
      const QRect box(gl, entry.top, 15, 15);
      painter.setPen(gridPen);
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(box.adjusted(0, 0, -1, -1));
      painter.fillRect(box.adjusted(1, 1, -1, -1), gradient(box, entry.from, entry.to));
      painter.setPen(textColour);
      painter.drawText(QRect(gl + 15 + 30, entry.top, std::max(0, client.width() - gl - 45), 15),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, Text(entry.text));
    }
  }

  // The markers come last so that their lines lie on top of the bars and grid.
  painter.setPen(markerPen);
  PaintZoneMarkers(painter);
}

void CTimeZonesCtrl::PaintZoneMarkers(QPainter& painter) const
{
  if (m_readOnly || !m_hotZone || m_hotDay < 0)
    return;
  // A drag doesn't update the hover part, so the drag mode decides which edge is marked while one
  // is running.
  ZonePart part = m_hoverPart;
  if (m_dragMode == DragStart)
    part = PartStartEdge;
  if (m_dragMode == DragEnd || m_dragMode == DragNew)
    part = PartEndEdge;
  if (m_dragMode == DragMove)
    part = PartBody;
  if (part == PartOutside)
    return;
  const CTimeZone& zone = *m_hotZone;
  const int top = RowTop(m_hotDay);
  const int lineBottom = rect().bottom() + 1 - m_layout.labelOffset;
  const QFontMetrics metrics = painter.fontMetrics();
  const int textTop = lineBottom + 5;
  // Draws a line from the row down to the label line with the time centred beneath it, and returns
  // the label's right end so that the caller can detect a collision.
  auto marker = [&](int minute, int labelMinutes, int labelTop) {
    const int x = XOfMinute(minute);
    painter.drawLine(x, top, x, lineBottom);
    const QString label = TimeLabel(labelMinutes);
    const int width = metrics.horizontalAdvance(label);
    painter.drawText(QRect(x - width / 2, labelTop, width + 2, metrics.height()), Qt::AlignLeft, label);
    return x - width / 2 + width;
  };
  // Rounded down to the quarter hour, as XOfMinute does for the line, so 547 is labelled "9:00".
  const int startQuarter = zone.start - zone.start % 15;
  const int endQuarter = zone.end - zone.end % 15;
  if (part == PartStartEdge) {
    marker(zone.start, startQuarter, textTop);
  } else if (part == PartEndEdge) {
    marker(zone.end, zone.end, textTop);
  } else {
    const int startLabelEnd = marker(zone.start, startQuarter, textTop);
    const int endWidth = metrics.horizontalAdvance(TimeLabel(endQuarter));
    const int endLabelLeft = XOfMinute(zone.end) - endWidth / 2;
    // The end label drops one line when it would begin less than 10 pixels after the start label:
    // if that one ends at 200, a left edge of 205 drops and 210 stays.
    marker(zone.end, endQuarter, endLabelLeft < startLabelEnd + 10 ? textTop + metrics.height() : textTop);
  }
}
