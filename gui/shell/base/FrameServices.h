// What the program's panes, wizards and dialogs use of the main window: the status bar
// and its progress bar, the task pane, the active pane and the refreshes. The main frame
// implements it; without a main window (tests, scheduled runs) a caller finds none in
// the context and does without.
#pragma once

#include <QIcon>
#include <QString>

#include <functional>

class CReaderInfo;

namespace quarn::shell {

class CPaneBase;

// Status-bar panes.
enum StatusPane { spMain = 0, spCount = 33000, spReader = 33002 };

// The status bar's progress bar, drawn over the count pane.
class IStatusProgress {
public:
  virtual ~IStatusProgress() = default;
  virtual void Show(bool resetPosition) = 0;
  virtual void SetRange(int low, int high, int step) = 0;
  // Shows the bar at the position; returns the position it had.
  virtual int SetPos(int position) = 0;
  virtual void Hide() = 0;
};

// The message of a command: wParam the command id, lParam its argument.
constexpr unsigned kTaskCommandMessage = 0x0111;

// Pictures of the task images that the panes' tasks show.
constexpr int kTaskImageSave = 3;
constexpr int kTaskImageFind = 9;  // the magnifier, as the welcome page's find
constexpr int kTaskImageAddUser = 10;
constexpr int kTaskImageClear = 13;

// One collapsible section of the task pane.
class ITaskPaneSection {
public:
  virtual ~ITaskPaneSection() = default;
  // A link that sends command id (argument 0) to the main window.
  virtual void AddCommand(const QString& text, int commandId, const QIcon& image) = 0;
  virtual void AddText(const QString& text) = 0;
  // A link that posts message with wParam and lParam to window, or to the main window when
  // window is null (kTaskCommandMessage there runs command wParam with argument lParam).
  // image: an index in the task images, -1 for none.
  virtual void AddMessageTask(const QString& text, QObject* window, unsigned message, qintptr wParam, qintptr lParam,
                              int image) = 0;
};

class ITaskPane {
public:
  virtual ~ITaskPane() = default;
  virtual void RemoveAllPanes() = 0;
  // Adds a section; the task pane owns it and it lives until RemoveAllPanes.
  virtual ITaskPaneSection* AddPane(const QString& caption, const QIcon& image) = 0;
};

// A print job of a pane: the pane's HTML document is written by writeHtml into a
// private temporary file, which is printed (or previewed) with the header and footer
// and removed afterwards. writeHtml runs on the job's worker: it holds by value what it
// uses. Footer codes: &w title, &b right-align from here, &p page,
// &P page count, &d date.
struct PanePrintJob {
  QString header;
  QString footer = QStringLiteral("&d&b&p - &P");
  bool preview = false;
  bool prompt = false;
};

class IPanePrinter {
public:
  virtual ~IPanePrinter() = default;
  // True when the job started (the preview shown, or the print handed to its worker); a
  // job that fails later is told by the printer.
  virtual bool Print(QWidget* owner, const PanePrintJob& job,
                     const std::function<bool(const QString& path)>& writeHtml) = 0;
};

class IFrameServices {
public:
  virtual ~IFrameServices() = default;
  virtual void SetStatusText(int pane, const QString& text) = 0;
  virtual IStatusProgress& GetStatusProgressBar() = 0;
  // The current reader's name and logon state in the reader pane of the status bar.
  virtual void UpdateReaderStatus() = 0;
  virtual ITaskPane& GetTaskPane() = 0;
  virtual IPanePrinter& GetPrinter() = 0;
  // The pane the reader view shows, or null.
  virtual CPaneBase* GetActivePane() = 0;
  // Asks the active pane whether it can refresh and runs the refresh.
  virtual void RefreshActivePane() = 0;
  // Refreshes the names and states of the readers and networks in the reader view and,
  // when asked, shows the current item again.
  virtual void RefreshReaderView(bool reselect) = 0;
  virtual void RefreshAll() = 0;
  // The reader view's selected folder id: 101 users of all readers, 4113 users of one
  // reader, 4098 the reader information page; 0 for any other item.
  virtual int SelectedFolderId() = 0;
  // The filter of the selected users folder (a level 0 to 2, or a user-group id with time
  // schemes in use); -1 for the folder of every user and for any other item.
  virtual int SelectedFolderFilter() { return -1; }
  // Shows the search-results page (refreshing it when it is shown already).
  virtual void ShowSearchResults() = 0;
  // Selects the time-scheme item of the id in the reader view.
  virtual void SelectTimeScheme(int id) = 0;
  // Sends a command of the main window (as a menu item would) through its dispatcher.
  virtual void SendCommand(int commandId, qintptr parameter = 0) = 0;
};

}  // namespace quarn::shell
