// A date or a time of day, edited with a date/time picker.
#pragma once

#include "gui/controls/Property.h"

#include <QDateTime>
#include <QPointer>

class QDateTimeEdit;

class CPropertyDate : public CProperty {
public:
  CPropertyDate(CPropertyListCtrl* owner, int category, const QString& name, bool dateMode);

  QVariant GetValue() override;
  bool SetValue(const QVariant& value) override;
  QString DisplayText() const override { return m_display; }
  QWidget* CreateEditor(QWidget* parent) override;
  void EndEdit() override;

  bool IsDateMode() const { return m_dateMode; }
  // A Qt date/time format; empty for the locale's short form.
  void SetFormat(const QString& format);
  void SetTime(const QTime& time);

private:
  void RenewDisplay();
  QString EffectiveFormat() const;

  bool m_dateMode;
  QDateTime m_value;
  QString m_display;
  QString m_format;
  QPointer<QDateTimeEdit> m_picker;
};
