// The card-type, facility-code and card-number fields shared by the dialogs that identify
// a card: fills the card-type list, enables the facility field only for types that have a
// facility code, limits both fields to the type's widths and remembers per card type the
// last facility code entered (user store, Facilities\<type> "LastFacility").
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QComboBox;
class QLineEdit;

class CCardTypeBase : public QObject {
  Q_OBJECT

public:
  // The card types offered, in the order they are added (the list shows them by text).
  static const std::vector<int>& OfferedTypes();

  CCardTypeBase(QComboBox* cardType, QLineEdit* facility, QLineEdit* cardNumber, QObject* parent = nullptr);

  // Fills the list with each type's text (the owner's, by card type), selects the first
  // entry and applies it. Later selection changes apply themselves.
  bool Init(const std::function<QString(int cardType)>& typeText);
  // Applies the selected card type to the two fields.
  void OnCardTypeChanged();
  // Stores the facility field as the selected type's last facility (types with one only).
  bool SaveLastFacility();
  int SelectedType() const;

  // A card entered by the operator, checked before anything is written: the card number is
  // decimal digits only and the facility code digits only or empty (blanks around either
  // are ignored), each within the card type's range, which starts at 0. The first field
  // found wrong is named with the largest value it may take.
  struct EntryFault {
    enum Field { None, CardType, FacilityCode, CardNumber };
    Field field = None;
    unsigned long long maximum = 0;
    explicit operator bool() const { return field != None; }
  };
  static EntryFault CheckEntry(int cardType, const QString& facility, const QString& cardNumber);
  // The same check of the selected type and the two fields.
  EntryFault CheckEntry() const;

  static QString LastFacility(int cardType);
  static bool StoreLastFacility(int cardType, const QString& facility);

private:
  bool Fits(int cardType, const QString& facility) const;

  QComboBox* m_cardType;
  QLineEdit* m_facility;
  QLineEdit* m_cardNumber;
  int m_appliedType = -1;
};
