/*
 * Lets values up to 999 be typed while the arrows stay between m_lowest and 255.
 */
#include "AddressBox.h"

#include <QLineEdit>

#include <algorithm>

CAddressBox::CAddressBox(QWidget* parent) : QSpinBox(parent)
{
  setRange(0, 999);
  lineEdit()->setMaxLength(3);
}

void CAddressBox::stepBy(int steps)
{
  // From a typed 999, one step down gives clamp(998, 0, 255) = 255.
  setValue(std::clamp(value() + steps, m_lowest, kMaxAddress));
  selectAll();
}

QAbstractSpinBox::StepEnabled CAddressBox::stepEnabled() const
{
  StepEnabled enabled = StepNone;
  if (value() > m_lowest)
    enabled |= StepDownEnabled;
  if (value() < kMaxAddress)
    enabled |= StepUpEnabled;
  return enabled;
}
