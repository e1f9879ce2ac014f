// An item with one choice from a list, or several choices ticked in a check combo box.
#pragma once

#include "gui/controls/Property.h"

#include <QPointer>

#include <vector>

class CCheckComboBox;

class CPropertyCombo : public CProperty {
public:
  struct PropertyChoice {
    QString text;
    int value = 0;
    bool checked = false;
  };

  CPropertyCombo(CPropertyListCtrl* owner, int category, const QString& name, bool multiple);

  // Several choices: a list of the checked choices' values (their indices when no choice
  // carries a value). One choice: the selected choice's value (-1 for none), or its index.
  QVariant GetValue() override;
  // A list checks the choices it names (values compared as unsigned 32-bit numbers); a
  // single number selects the choice with that value (choice 0 when none has it) or index.
  bool SetValue(const QVariant& value) override;
  QString DisplayText() const override;
  QWidget* CreateEditor(QWidget* parent) override;
  void EndEdit() override;

  int AddChoice(const QString& text, int value = 0, bool checked = false);
  void SetNoneText(const QString& text) { m_noneText = text.left(kMaxText); }
  // Switches to several choices, each checked when it shares a bit with the mask.
  void SetCheckedMask(const QVariant& mask);
  bool IsMultiple() const { return m_multiple; }
  int Selected() const { return m_selected; }
  const std::vector<PropertyChoice>& Choices() const { return m_choices; }

private:
  void Commit();

  std::vector<PropertyChoice> m_choices;
  int m_selected = -1;
  bool m_multiple;
  bool m_hasValues = false;
  QString m_noneText = QStringLiteral("<none>");
  QPointer<CCheckComboBox> m_combo;
};
