// CUserDatabase's import of a CSV user list (ImportFile): every line of the file is read and
// made a user before the first one is stored, so that a malformed file stores nothing.
#include "UserDatabase.h"

#include "CardIDCodec.h"
#include "NetworkPtr.h"
#include "ReportError.h"
#include "User.h"
#include "UserImport.h"

#include "platform/base/FileRead.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"
#include "platform/com/OleAuto.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace {

// A date field of a CSV user list: not a date (or empty) gives 0.0, any other failure -1.0.
DATE CsvDate(const std::string& field)
{
  if (field.empty())
    return 0.0;
  CComVariant in(quarn::platform::AnsiToUtf16(field).c_str());
  CComVariant out;
  // The user's locale decides the order of day and month, without the user's own format overrides:
  // 03/04/2024 is 4 March under US English and 3 April under UK English.
  const HRESULT hr = VariantChangeTypeEx(&out, &in, LOCALE_USER_DEFAULT, VARIANT_NOUSEROVERRIDE, VT_DATE);
  if (SUCCEEDED(hr))
    return out.date;
  return hr == DISP_E_TYPEMISMATCH ? 0.0 : -1.0;
}

}  // namespace

HRESULT CUserDatabase::ImportFile(BSTR bstrFilename, EUploadOptions eOptions)
{
  return ImportCsv(bstrFilename, (eOptions & uoClearUserDatabase) != 0);
}

// Works in stages: read the file, check its form, build the users, let PrepareImport pass them,
// then store them one by one with RFID switched off. S_OK means that every user was stored,
// S_FALSE that the run reached its end but some were not. A null filename is the one failure that
// fires no process events.
HRESULT CUserDatabase::ImportCsv(BSTR bstrFilename, bool clearFirst)
{
  if (!bstrFilename)
    return Report(E_INVALIDARG, u"Error, invalid filename argument.");
  // For failures before the upload has been announced: it fires both events, so that a client sees
  // a finished process with the error.
  auto refuse = [&](HRESULT hr, ErrorText text) {
    Report(hr, text);
    Fire_OnProcessStarted(ptUploading);
    Fire_OnProcessFinished(ptUploading, hr);
    return hr;
  };
  const std::string path = quarn::platform::Utf16ToUtf8(quarn::com::BstrView(bstrFilename));
  std::string text;
  switch (quarn::platform::ReadRegularFile(path, quarn::platform::kMaxImportFileSize, text)) {
  case quarn::platform::FileReadResult::Ok:
    break;
  case quarn::platform::FileReadResult::NotFound:
    return refuse(E_FILENOTFOUND, u"Cannot open the file specified.");
  case quarn::platform::FileReadResult::AccessDenied:
    return refuse(E_ACCESSDENIED, u"Cannot open the file specified.");
  case quarn::platform::FileReadResult::NotRegular:
    return refuse(E_FAIL, u"Error, the file specified is not a regular file.");
  case quarn::platform::FileReadResult::TooLarge:
    return refuse(E_FAIL, u"Error, the file specified is too large.");
  case quarn::platform::FileReadResult::Failed:
    return refuse(E_FAIL, u"Error, cannot map the file in memory!");
  }

  quarn::api::CUserCsvReader csv(text.data(), text.size());
  std::size_t lines = 0;
  if (!csv.Check(&lines))
    return refuse(E_FAIL, u"Bad fileformat!");

  // Every user of the file is built before the first one reaches the reader.
  std::vector<CComPtr<IUser>> users;
  std::vector<CUser*> objects;
  std::vector<std::string> fields;
  // The line number also advances over lines skipped for having too few fields, so the number in
  // the level error counts every line that Next returns.
  for (LONG line = 1; csv.Next(fields); ++line) {
    const std::size_t count = fields.size();
    if (count < quarn::api::CUserCsvReader::kMinUserFields)
      continue;
    const LONG level = quarn::api::CUserCsvReader::LineLevel(fields);
    // Padding lets the longer layout read up to fields[7]: a line of five fields gets an empty
    // group and two empty dates, which CsvDate turns into 0.0. The layout is still chosen by
    // count, taken before the padding.
    fields.resize(std::max<std::size_t>(count, 8));
    if (level < 0 || level > 15) {
      std::u16string why;
      FormatW(why, u"Error, the level in line %ld should be a value from 0 to 15!", line);
      return refuse(E_INVALIDARG, why.c_str());
    }
    CComPtr<IUser> user;
    CUser* object = nullptr;
    HRESULT hr = NewUser(user, &object);
    if (FAILED(hr))
      return refuse(hr, u"Error, cannot create a user!");
    auto text = [](const std::string& field) { return CComBSTR(quarn::platform::AnsiToUtf16(field).c_str()); };
    if (count == 4) {
      // card ID, name, level, card type
      const LONG type = quarn::api::CUserCsvReader::FieldNumber(fields[3]);
      CComBSTR facility, number;
      if (FAILED(SplitCardID(type, text(fields[0]), &facility, &number)))
        number = text(fields[0]);  // a card type without a rule: Save refuses the card
      user->put_CardNumber(number);
      user->put_FacilityCode(facility);
      user->put_Name(text(fields[1]));
      user->put_Level(static_cast<EUserLevel>(level));
      user->put_CardType(static_cast<ECardType>(type));
    } else {
      // facility code, card number, name, level, card type, user group, start, end
      user->put_FacilityCode(text(fields[0]));
      user->put_CardNumber(text(fields[1]));
      user->put_Name(text(fields[2]));
      user->put_Level(static_cast<EUserLevel>(level));
      user->put_CardType(static_cast<ECardType>(quarn::api::CUserCsvReader::FieldNumber(fields[4])));
      user->put_UserGroupID(quarn::api::CUserCsvReader::FieldNumber(fields[5]));
      user->SetValidPeriod(CsvDate(fields[6]), CsvDate(fields[7]));
    }
    SetErrorInfo(0, nullptr);  // a refused setter leaves the user without that value
    // users holds the references and objects only plain pointers, so users has to outlive every
    // use of objects.
    users.push_back(user);
    objects.push_back(object);
  }

  // The start is announced from here on, so later failures fire only the finish event; refuse
  // would announce a second start.
  Fire_OnProcessStarted(ptUploading);
  HRESULT prepared = PrepareImport(objects, clearFirst);
  // Anything but S_OK ends the import here, S_FALSE included, before RFID is touched.
  if (prepared != S_OK) {
    Fire_OnProcessFinished(ptUploading, prepared);
    return prepared;
  }
  CComPtr<IProximityReader> reader = GetReaderLink();
  if (!reader) {
    Fire_OnProcessFinished(ptUploading, E_FAIL);
    return E_FAIL;
  }
  reader->put_EnableRFID(VARIANT_FALSE);
  // Every return after RFID is switched off has to go through finish, or the reader would be left
  // with RFID off and the client without its finish event.
  auto finish = [&](HRESULT hr) {
    reader->put_EnableRFID(VARIANT_TRUE);
    Fire_OnProcessFinished(ptUploading, hr);
    return hr;
  };

  bool allOk = true;
  LONG done = 0;
  LONG stored = 0;
  for (const CComPtr<IUser>& user : users) {
    ++done;
    FireProgressInfo(ptUploading, done, static_cast<LONG>(lines));
    // Other failures don't stop the run: if the third of five users fails that way, the remaining
    // two are still tried, stored ends at 4 and the result is S_FALSE.
    const HRESULT hr = StoreImported(user, clearFirst);
    if (hr == S_OK)
      ++stored;
    else
      allOk = false;
    if (hr == E_GENERALERROR)
      return finish(Report(E_GENERALERROR, u"Error, user database is full!"));
    // With the link lost, further users are not tried. If it goes at the fourth user after three
    // successes, the report is given 3 as the number stored; nothing in this loop takes those
    // three back.
    if (IsLinkLost(hr))
      return finish(ReportImportStopped(hr, stored));
  }
  return finish(allOk ? S_OK : S_FALSE);
}
