// One named value of the property list. The kind decides how the value is shown and
// edited; an editor exists only while the item's row is selected.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <memory>

class CPropertyListCtrl;

class CProperty {
public:
  // Kind codes; AddProperty's type 3 (a time) makes a date item as well.
  enum Kind { KindEdit = 0, KindCombo = 1, KindDate = 2, KindMultiCombo = 4, KindHyperLink = 5 };
  static constexpr int kMaxText = 2047;

  CProperty(CPropertyListCtrl* owner, int category, const QString& name, int kind);
  virtual ~CProperty();
  CProperty(const CProperty&) = delete;
  CProperty& operator=(const CProperty&) = delete;

  virtual QVariant GetValue();
  virtual bool SetValue(const QVariant& value);
  // The value cell's text while no editor is open.
  virtual QString DisplayText() const;
  // Makes the editor for the value cell (parent: the list's viewport); null for none.
  virtual QWidget* CreateEditor(QWidget* parent);
  // Commits the open editor and lets it go (the list deletes the widget).
  virtual void EndEdit();
  virtual void FocusEditor();

  int Kind() const { return m_kind; }
  int Category() const { return m_category; }
  const QString& Name() const { return m_name; }
  bool IsReadOnly() const { return m_readOnly; }
  void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
  void SetRange(int minimum, int maximum);
  int Minimum() const { return m_minimum; }
  int Maximum() const { return m_maximum; }
  bool HasRange() const { return m_hasRange; }
  void SetImage(const QIcon& image) { m_image = image; }
  const QIcon& Image() const { return m_image; }
  // Whatever the list's user attaches to the item; the list never reads it.
  void SetAttached(const QVariant& object) { m_attached = object; }
  const QVariant& Attached() const { return m_attached; }
  QWidget* Editor() const { return m_editor; }

protected:
  // Tells the owner, synchronously, that the value changed through the editor.
  void NotifyChanged();
  CPropertyListCtrl* Owner() const { return m_owner; }
  // The context of every connection to an editor: ends them all when the item goes, even
  // while a closed editor still waits to be deleted.
  QObject* Context() const { return m_context.get(); }

  QPointer<QWidget> m_editor;
  bool m_creating = false;  // suppresses notices while the editor is built

private:
  CPropertyListCtrl* m_owner;
  int m_category;
  QString m_name;
  int m_kind;
  bool m_readOnly = false;
  int m_minimum = -1;
  int m_maximum = -1;
  bool m_hasRange = false;
  QIcon m_image;
  QVariant m_attached;
  std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
};
