// The field of a reader's bus address: up to three digits typed freely (the dialog or page
// checks them), while its arrows stay within the addresses the field allows (0 to 255 unless
// the owner raises the lowest one).
#pragma once

#include <QSpinBox>

class CAddressBox : public QSpinBox {
  Q_OBJECT
public:
  static constexpr int kMaxAddress = 255;

  explicit CAddressBox(QWidget* parent = nullptr);
  void SetLowestAddress(int lowest) { m_lowest = lowest; }
  void stepBy(int steps) override;

protected:
  StepEnabled stepEnabled() const override;

private:
  int m_lowest = 0;
};
