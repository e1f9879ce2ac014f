// The weekly grid of a time scheme: seven rows (Sunday first), each a 24-hour bar holding
// up to three periods of allowed access, edited with the mouse in quarter hours.
#pragma once

#include <QColor>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>

class QMenu;

class CTimeZonesCtrl : public QWidget {
  Q_OBJECT

public:
  static constexpr int kDays = 7;
  static constexpr int kSlots = 3;
  static constexpr int kDayMinutes = 1440;

  // One period: minutes since 00:00, 0 to 1440, start <= end.
  struct CTimeZone {
    qint16 start = 0;
    qint16 end = 0;
  };

  // Three period slots, each empty or holding one period; not kept in time order.
  class CDay {
  public:
    CDay() = default;
    CDay(const CDay&) = delete;
    CDay& operator=(const CDay&) = delete;

    // Puts a new period into the first empty slot; null when all three are taken.
    CTimeZone* AddTimeZone(int start, int end);
    void Clear();
    void RemoveZone(const CTimeZone* zone);
    // The period with start <= minute <= end, first slot first; null for a negative minute.
    CTimeZone* FindZoneAt(int minute) const;
    void CopyFrom(const CDay& other);
    CTimeZone* Zone(int slot) const { return m_slots[static_cast<size_t>(slot)].get(); }
    int SlotOf(const CTimeZone* zone) const;
    bool IsFull() const;

  private:
    std::array<std::unique_ptr<CTimeZone>, kSlots> m_slots;
  };

  // Where the grid sits in the client area, in pixels.
  struct Layout {
    int gridLeft = 110;      // x of 00:00
    int gridTop = 50;        // y of the first row
    int rightMargin = 20;    // space right of 24:00
    int bottomMargin = 110;  // space below the last row
    int dayNameLeft = 20;    // left edge of the day names
    int iconTop = 20;        // y of the three time-of-day icons
    int labelOffset = 95;    // the hour labels end this far above the client bottom
    int legendOffset = 20;   // the legend ends this far above the client bottom
    int rowSpacing = 6;      // gap between rows
  };

  // Text indices: 0-6 day names (Sunday first), then these.
  enum TextIndex {
    TextAllowed = 7,
    TextDenied = 8,
    TextRemove = 9,
    TextAllDays = 10,
    TextWorkingDays = 11,
    TextCount = 12
  };
  enum DragMode { DragNone, DragNew, DragStart, DragEnd, DragMove };
  // Part of a period at a minute.
  enum ZonePart { PartOutside = 0, PartStartEdge = 1, PartEndEdge = 2, PartBody = 3 };

  explicit CTimeZonesCtrl(QWidget* parent = nullptr);
  ~CTimeZonesCtrl() override;

  CDay& Day(int day) { return m_days[static_cast<size_t>(day)]; }
  const CDay& Day(int day) const { return m_days[static_cast<size_t>(day)]; }
  bool AddTimeZone(int day, int start, int end);
  void ClearDay(int day);

  Layout GetLayout() const { return m_layout; }
  void SetLayout(const Layout& layout);
  int GetQuarterWidth() const { return m_quarterWidth; }
  void SetBackgroundColor(const QColor& colour);
  void SetText(int index, const QString& text);
  QString Text(int index) const { return m_texts[static_cast<size_t>(index)]; }
  void SetReadOnly(bool readOnly);
  bool IsReadOnly() const { return m_readOnly; }
  void SetShowLegend(bool show);

  // Geometry shared by painting and hit-testing.
  int RowHeight() const { return m_rowHeight; }
  int RowTop(int day) const;
  int XOfMinute(int minute) const;  // the quarter-hour line at or before the minute
  // The drawn rectangle of a period (empty when it is too short to draw).
  QRect ZoneRect(int day, const CTimeZone& zone) const;
  // The day row and minute (multiple of 15) under a point; -1 for each outside the grid.
  struct Hit {
    int day = -1;
    int minute = -1;
  };
  Hit HitTest(QPoint point) const;
  static ZonePart PartAt(const CTimeZone& zone, int minute);

  // The popup menu's commands, also reachable for owners.
  void RemoveZoneAt(int day, int minute);
  void CopyToAllDays(int day);
  void CopyToWorkingDays(int day);

  // The context menu while it is shown (null otherwise).
  QMenu* ContextMenu() const { return m_menu; }
  DragMode CurrentDragMode() const { return m_dragMode; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

signals:
  // A period changed (zone non-null while it exists) or several changed (zone null):
  // the days whose periods differ from before.
  void timeZoneChanged(const CTimeZonesCtrl::CTimeZone* zone, const QList<int>& days);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void DoLayout();
  bool MoveAllowed(const Hit& hit, int delta) const;
  void Notify(const CTimeZone* zone, QList<int> days);
  void ShowMenu(const Hit& hit, QPoint globalPos);
  void CopyDayTo(int day, const QList<int>& targets);
  void PaintZoneMarkers(class QPainter& painter) const;
  void PaintIcon(class QPainter& painter, int index, QPoint topLeft) const;

  std::array<CDay, kDays> m_days;
  Layout m_layout;
  int m_rowHeight = 1;
  int m_usableWidth = 0;
  int m_quarterWidth = 0;
  double m_minutesPerPixel = 0.0;
  bool m_showLegend = true;
  bool m_readOnly = false;
  QColor m_background;
  QColor m_gridColour{96, 128, 88};
  QColor m_markerColour{239, 152, 26};
  QColor m_deniedTop{251, 227, 144};
  QColor m_deniedBottom{239, 152, 26};
  QColor m_allowedTop{209, 219, 180};
  QColor m_allowedBottom{133, 180, 95};
  std::array<QString, TextCount> m_texts;

  // Hover: the hot period with its day, and the part under the pointer.
  Hit m_hit;
  CTimeZone* m_hotZone = nullptr;
  int m_hotDay = -1;
  ZonePart m_hoverPart = PartOutside;
  int m_hoverDay = -1;
  int m_hoverSlot = -1;

  // Drag state.
  DragMode m_dragMode = DragNone;
  int m_anchor = 0;
  bool m_dragAnnounced = false;
  QMenu* m_menu = nullptr;
};
