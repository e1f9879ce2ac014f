// A drop-down list whose items carry check boxes (check mode) or that picks one current
// item (single mode). In check mode a click on an item toggles it and the list stays open;
// the box shows the texts of the checked items joined by the owner's list separator.
#pragma once

#include <QComboBox>
#include <QString>

class QStandardItemModel;

class CCheckComboBox : public QComboBox {
  Q_OBJECT

public:
  static constexpr int kValueRole = Qt::UserRole + 1;

  explicit CCheckComboBox(QWidget* parent = nullptr);
  ~CCheckComboBox() override;

  // Adds an unchecked item; returns its index.
  int AddItem(const QString& text, int value = 0);
  bool GetCheck(int index) const;
  void SetCheck(int index, bool checked);
  int GetValue(int index) const;
  void SetCurSel(int index);
  int CurSel() const { return m_current; }
  void ResetContent();
  void SetCheckMode(bool checkMode, bool flat);
  bool IsCheckMode() const { return m_checkMode; }
  void SetNoneText(const QString& text)
  {
    m_noneText = text.left(255);
    update();
  }
  // The separator between checked texts (a blank follows it); ";" when given none.
  void SetListSeparator(const QString& separator);
  // The text the box shows, at most `size` - 1 characters (items that do not fit are left out).
  QString GetText(int size = 2048) const;

  void showPopup() override;
  void hidePopup() override;
  bool IsPopupVisible() const;

signals:
  // One notice per toggle of an item's check box.
  void checkToggled(int index);

protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void Toggle(int index);
  void CloseAndFocusParent();
  // Handles the box's key table; true when the key was taken.
  bool HandleKey(int key);

  QStandardItemModel* m_model;
  bool m_checkMode = true;
  bool m_flat = false;
  int m_current = -1;
  QString m_noneText = QStringLiteral("<none>");
  QString m_separator = QStringLiteral(";");
};
