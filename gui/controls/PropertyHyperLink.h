// An item whose value cell is a link acting as a button: a click tells the owner.
#pragma once

#include "gui/controls/Property.h"

class CPropertyHyperLink : public CProperty {
public:
  CPropertyHyperLink(CPropertyListCtrl* owner, int category, const QString& name);

  QVariant GetValue() override { return m_value; }
  bool SetValue(const QVariant& value) override;
  QString DisplayText() const override { return m_linkText; }
  QWidget* CreateEditor(QWidget* parent) override;

  void SetLinkText(const QString& text);

private:
  QVariant m_value;
  QString m_linkText;
};
