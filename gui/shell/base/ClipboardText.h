// CClipboardText: the program's side of the system clipboard's text, without waiting on the
// program that owns it.
//
// On a desktop the clipboard belongs to whichever program copied last, and reading it (even
// asking which formats it offers) waits for that program's answer: a program that hangs or is
// stopped keeps the reader waiting, Qt's own read for seconds. So the commands' states never
// read the clipboard; they ask what the program knows without asking anybody: the text it
// placed itself while it still holds the clipboard, or that the clipboard changed since (the
// clipboard's change signal), its contents unknown. The text is read only when the operator
// pastes, and then asynchronously: the program's own text at once; another program's through
// the helper program quarn-clipboard (its Qt reads and writes the text to its output), which is
// given kAnswerMs to answer and is then killed, the paste told that the clipboard did not
// answer. While the helper runs the application shows the busy cursor. A helper that finds no
// text (the program that copied it ended, say) is told as such, never taken for an empty text.
// That answer comes from the event loop once the helper has ended, so nothing of the
// helper is touched after it, however long a message box it opens stays open. The X selection
// (a middle-click paste) is read through the helper too. A platform whose clipboard is the
// process's own (offscreen, minimal) is read in place at once.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QClipboard;
class QWidget;

namespace quarn::shell {

class IMessageBoxService;

class CClipboardText : public QObject {
public:
  // How long the owner of the clipboard has to hand over its text.
  static constexpr int kAnswerMs = 2000;
  // The time given from now on (kAnswerMs at first): a test whose owner answers gives it as
  // long as only a hang takes, so that a slow start of the helper is never a refusal.
  static void SetAnswerMs(int milliseconds);

  enum class Read {
    Text,      // the text (empty: the clipboard of the process holds no text)
    NoText,    // another program's clipboard holds no text (or nobody holds it any more)
    NoAnswer,  // the program that owns the clipboard did not answer in time
    Failed,    // the clipboard could not be read (no helper, no display)
  };
  // What is read: the clipboard, or the X selection (the text last selected anywhere).
  enum class Source { Clipboard, Selection };
  using Done = std::function<void(Read result, const QString& text)>;

  // The one of the application's clipboard (made on first use; null without a clipboard).
  static CClipboardText* Instance();

  // The helper program that reads another program's clipboard; by default quarn-clipboard
  // beside the running program.
  static void SetHelper(const QString& path);
  static QString Helper();

  // Puts the text on the clipboard; true when the clipboard took it.
  bool Place(const QString& text);
  // The text the program placed, while it still holds the clipboard; none when another
  // program (or a text field's own copy) changed the clipboard since, or nothing was placed.
  std::optional<QString> PlacedText() const;
  // Whether the clipboard may hold text: false only when the program knows it holds none
  // (it placed an empty text).
  bool MayHoldText() const;

  // Reads the text and calls done with it on the GUI thread: at once for the program's own
  // text or a clipboard of the process, else from the event loop once the helper ended (by
  // itself, or killed at the limit). done is not called when receiver is gone by then.
  void ReadText(QObject* receiver, Done done, Source source = Source::Clipboard);
  // Pastes into a text field (a line, text or plain text edit, or a spin, date or time field,
  // that takes text) once the text came, as the field's own paste would; a field gone by then
  // gets nothing, and a read that gave no text is told through messages (when given). False
  // when the widget is no such field.
  bool PasteInto(QWidget* field, IMessageBoxService* messages, Source source = Source::Clipboard);
  static bool IsWritableField(const QWidget* widget);
  // The widget that holds a field's text: a spin, date or time field's line edit, else the
  // widget itself.
  static QWidget* TextFieldOf(QWidget* widget);

  // Tells the operator why a read that gave no text pasted nothing (result not Text).
  static void TellUnread(IMessageBoxService& messages, QWidget* owner, Read result, Source source = Source::Clipboard);
  // Helper processes not ended yet (one given up counts until its kill is reaped).
  int HelpersRunning() const { return m_helpers; }

private:
  explicit CClipboardText(QClipboard* clipboard);
  void Changed();
  // Whether the clipboard is shared with other programs (else it is the process's own).
  static bool Shared();

  QClipboard* m_clipboard;
  std::optional<QString> m_placed;
  bool m_placing = false;
  int m_helpers = 0;
};

}  // namespace quarn::shell
