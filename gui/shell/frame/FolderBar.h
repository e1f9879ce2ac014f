// CFolderBar: a stack of folder buttons, one open at a time; the open folder shows below
// its button a pane of items with images and texts in one of five sizes. Folders up to
// and including the open one sit at the top, the others at the bottom; opening another
// folder slides the buttons in between (a timer animation; interval 0 makes it instant).
// The bar reports opened folders, chosen items and destroyed folders and items through
// its notify signal.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>


namespace quarn::shell {

class CFolder;
class CFolderBar;
class CFolderItem;
class CFolderPane;

// Flags of the bar, passed on to its folders and panes.
enum FolderBarFlags : int {
  fbSizeMask = 0x01F0,
  fbLarge = 16,   // 48-pixel images, text below
  fbNormal = 32,  // 32-pixel images
  fbMedium = 64,  // 24-pixel images
  fbSmall = 128,  // 16-pixel images, text to the right
  fbRows = 256,   // like small, highlight across the pane
  fbThemed = 0x1000,
  fbReopenNext = 0x2000,       // activating the open folder opens the next one
  fbLastClosedEmpty = 0x4000,  // the closed last folder gets an empty pane rectangle
  fbKeepSelection = 0x8000,    // the selected item stays highlighted
  fbShowTitle = 0x10000,
  fbShowImage = 0x20000,
  fbCentreTitle = 0x40000,
};

// The view-size menu's commands.
enum FolderBarCommand {
  fbcLargeIcons = 34027,
  fbcMediumIcons = 34028,
  fbcNormalIcons = 34029,
  fbcSmallIcons = 34030,
  fbcRows = 34031,
};
// The size code of a view-size command (0 for another command), and back (0 for none).
int FolderBarSizeOfCommand(int command);
int FolderBarCommandOfSize(int size);
// Adds the view-size commands to a menu in the menu's order, checkable, each with its command
// as data and the text text(command) gives (the English name when there is no such function
// or it gives an empty text).
void AddFolderBarViewCommands(QMenu* menu, const std::function<QString(int command)>& text = {});

// What a point of a pane hits.
enum FolderHit {
  fhNowhere = -1,
  fhUpArrow = 0,
  fhDownArrow = 1,
  fhItem = 2,  // between image and text of an item
  fhItemText = 3,
  fhItemImage = 4,
  fhBelowItems = 5,
};

// Notification codes.
enum FolderBarCode { fbnItemChosen = 0, fbnFolderOpened = 1, fbnDestroyed = 2 };

struct FolderBarNotify {
  int code = 0;
  int folderIndex = -1;  // -1 for an item being destroyed
  int itemIndex = -1;    // -1 for a folder
  QVariant data;         // the folder's or the item's
  CFolder* folder = nullptr;
  CFolderItem* item = nullptr;
};

// The highlight fill: 70 % of the way from base to window, per channel, truncated.
QColor FolderHighlightFill(const QColor& base, const QColor& window);

class CFolderItem {
public:
  CFolderItem(CFolderPane* pane, const QString& text, int image, const QVariant& data);
  virtual ~CFolderItem() = default;

  // At most 50 characters; repaints the pane.
  void SetText(const QString& text);
  const QString& Text() const { return m_text; }
  int Image() const { return m_image; }
  int Index() const { return m_index; }
  const QVariant& GetData() const { return m_data; }
  bool IsEnabled() const { return m_enabled; }

private:
  friend class CFolderPane;
  CFolderPane* m_pane;
  int m_index = 0;
  int m_image;
  QString m_text;
  QVariant m_data;
  bool m_enabled = true;
};

class CFolderPane : public QWidget {
  Q_OBJECT
public:
  CFolderPane(CFolder& folder, CFolderBar& bar, int flags);
  ~CFolderPane() override;  // reports each item as destroyed

  // The position is clamped to the item count.
  CFolderItem* AddItem(int position, const QString& text, int image, const QVariant& data);
  void RemoveItem(int index);
  void SelectItem(int index, bool notify);
  CFolderItem* GetItem(int index) const;
  int GetItemCount() const { return static_cast<int>(m_items.size()); }
  int GetSelectedItem() const { return m_selected; }
  int GetHotItem() const { return m_hot; }
  // Sets the size code and resets the scroll offset.
  void SetIconSize(int size);
  int GetIconSize() const { return m_size; }
  // kind 1: 24 pixels, 2: 16, 4: 48, any other: 32.
  void SetImageList(int kind, const QList<QPixmap>& images);
  void SetAnimating(bool animating) { m_animating = animating; }
  int ScrollOffset() const { return m_scroll; }
  void ScrollBy(int steps);  // one item pitch per step; negative scrolls up

  // The hit code and the item index (-1 when none) at a point of the pane.
  std::pair<int, int> HitTest(const QPoint& point) const;
  QRect ImageRect(int index) const;
  QRect TextRect(int index) const;  // the text's measured extent
  QRect UpArrowRect() const;
  QRect DownArrowRect() const;
  bool UpArrowShown() const;
  bool DownArrowShown() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  struct SizeInfo {
    int image;   // image width and height
    int margin;  // top margin of the first image
    bool side;   // text to the right of the image
  };
  SizeInfo Info() const;
  int Pitch() const;
  const QList<QPixmap>& Images() const;
  QRect TextBand(int index) const;  // where the text is drawn
  QRect UnionRect(int index) const;
  void Renumber();

  CFolder& m_folder;
  CFolderBar& m_bar;
  int m_flags;
  int m_size;
  std::vector<std::unique_ptr<CFolderItem>> m_items;
  int m_selected = -1;
  int m_hot = -1;
  int m_scroll = 0;
  bool m_animating = false;
  int m_pressedArrow = -1;
  int m_hotArrow = -1;
  QList<QPixmap> m_images[4];  // 32, 24, 16, 48 pixels
  int m_imageSize[4] = {32, 24, 16, 48};
  int m_pitch[4] = {0, 0, 0, 0};  // 0: unset
};

class CFolder : public QAbstractButton {
  Q_OBJECT
public:
  CFolder(CFolderBar& bar, const QString& title, int image, const QVariant& data, int flags);
  ~CFolder() override;

  // Creates the pane on the first item.
  CFolderItem* AddItem(int position, const QString& text, int image, const QVariant& data);
  void SetOpen(bool open);
  bool IsOpen() const { return m_open; }
  void SetPosition(int position);  // 0 top, 1 bottom
  int Position() const { return m_position; }
  CFolderPane* GetPane() const { return m_pane; }
  int Index() const { return m_index; }
  int Image() const { return m_image; }
  const QVariant& GetData() const { return m_data; }
  // 0 normal, 1 hot, 2 pressed, 3 disabled.
  int DrawState() const;
  void PlacePane();

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

private:
  friend class CFolderBar;
  CFolderBar& m_bar;
  int m_index = 0;
  int m_image;
  QVariant m_data;
  int m_flags;
  bool m_open = false;
  int m_position = 0;
  bool m_hover = false;
  CFolderPane* m_pane = nullptr;
};

class CFolderBar : public QWidget {
  Q_OBJECT
public:
  static constexpr int kButtonHeight = 22;

  explicit CFolderBar(int flags, QWidget* parent = nullptr);
  ~CFolderBar() override;  // removes every folder

  // The position is clamped to the folder count.
  CFolder* AddFolder(int position, const QString& title, int image, const QVariant& data);
  void RemoveAllFolders();
  void SelectFolder(int index, bool keepIfOpen, bool notify);
  void SelectItem(int folder, int item, bool notify);
  void SetIconSize(int size);
  int GetIconSize() const { return m_size; }
  // The images of the folder buttons.
  void SetImageList(const QList<QPixmap>& images) { m_images = images; }
  const QList<QPixmap>& ImageList() const { return m_images; }
  // The item images of every pane (kinds as CFolderPane::SetImageList).
  void SetPaneImageList(int kind, const QList<QPixmap>& images);
  void SetEmptyText(const QString& text);
  // A view-size menu of the caller's (not owned; its actions carry their commands as data,
  // see AddFolderBarViewCommands); null: the bar's own.
  void SetMenu(QMenu* menu);
  int GetOpenFolderIndex() const;
  CFolder* GetFolder(int index) const;
  CFolder* GetOpenFolder() const { return GetFolder(GetOpenFolderIndex()); }
  int GetFolderCount() const { return static_cast<int>(m_folders.size()); }
  // The selected item of a folder's pane; -2 when the folder has no pane.
  int GetFolderSelectedItem(int index) const;
  int Flags() const { return m_flags; }

  // Milliseconds between sliding steps; 0 slides at once.
  void SetAnimationInterval(int ms) { m_interval = ms; }
  bool IsAnimating() const { return m_slide.active; }
  // Ends a running slide at once.
  void FinishSliding();

  // The open folder's pane area in bar coordinates.
  QRect PaneRect(const CFolder& folder) const;
  // Lays the buttons and the open pane out.
  void Layout();
  // The view-size menu at a global position (ViewMenu).
  void ShowViewMenu(const QPoint& globalPos);
  // The view-size menu with the current size checked: the caller's menu when one was given,
  // else the bar's own; its commands set the size through DoViewCommand.
  QMenu* ViewMenu();
  // A view-size command: sets the size code and reports it; false for another command.
  bool DoViewCommand(int command);
  // Gives a new pane the image lists the bar was given.
  void SetPaneImageListOn(CFolderPane& pane, int kind) const;

  // Called by folders and panes.
  void FolderClicked(CFolder& folder);
  void ItemChosen(CFolderPane& pane, CFolderItem& item);
  void Report(const FolderBarNotify& notify) { emit notifyParent(notify); }

signals:
  void notifyParent(const quarn::shell::FolderBarNotify& notify);
  // The view-size menu set a size code.
  void iconSizeChosen(int size);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  int TopY(int index) const { return kButtonHeight * index; }
  int BottomY(int index) const { return height() - kButtonHeight * (GetFolderCount() - index); }
  void Slide(int from, int to);
  void SlideStep();
  void Renumber();

  int m_flags;
  int m_size;
  std::vector<CFolder*> m_folders;  // children of the bar
  QList<QPixmap> m_images;
  QList<QPixmap> m_paneImages[4];
  bool m_paneImagesGiven[4] = {false, false, false, false};
  QString m_emptyText;
  QPointer<QMenu> m_menu;
  QMenu* m_ownMenu = nullptr;
  int m_interval = 10;
  struct {
    bool active = false;
    int from = -1;
    int to = -1;
    bool up = false;          // bottom folders move up
    std::vector<int> moving;  // folder indices
    int travelled = 0;
    int distance = 0;
  } m_slide;
  QTimer m_timer;
};

}  // namespace quarn::shell
