// A text or number item. Numbers get an edit with up and down buttons, are clamped into
// the item's range when read or when the editor closes, and may be shown masked.
#pragma once

#include "gui/controls/Property.h"

#include <QChar>
#include <QPointer>

class QLineEdit;

class CPropertyEdit : public CProperty {
public:
  CPropertyEdit(CPropertyListCtrl* owner, int category, const QString& name);

  QVariant GetValue() override;
  bool SetValue(const QVariant& value) override;
  QString DisplayText() const override;
  QWidget* CreateEditor(QWidget* parent) override;
  void EndEdit() override;
  void FocusEditor() override;

  void SetPasswordChar(QChar character);
  void SetTextLimit(int count);
  bool IsNumeric() const { return m_numeric; }
  const QString& Text() const { return m_text; }
  // The edit's length limit by the rules for numbers and texts (0 = none).
  int EffectiveLimit() const;

  // The number at the start of a text: optional sign and leading decimal digits; none gives 0.
  static int ParseNumber(const QString& text);

private:
  void Validate();
  void Step(int delta);

  QString m_text;
  int m_number = -1;
  bool m_numeric = false;
  QChar m_password;
  int m_limit = 0;
  QPointer<QLineEdit> m_edit;
};
