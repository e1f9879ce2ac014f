// Fuzz entry: XML interchange files imported through the objects that take them without a
// reader (a holiday, a time scheme, a user group). Whatever the file holds, the import
// answers with a result and leaves an object whose properties read back.
#include "FuzzTargets.h"

#include "Holiday.h"
#include "TimeScheme.h"
#include "UserGroup.h"

#include "platform/base/Text.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

template <class Object, class Interface>
void Import(const CComBSTR& file, void (*readBack)(Interface*))
{
  CComObject<Object>* object = nullptr;
  FuzzCheck(SUCCEEDED(CComObject<Object>::CreateInstance(&object)));
  CComPtr<Interface> held(object);
  held->Upload(file, ftXML, static_cast<EUploadOptions>(0), VARIANT_FALSE);
  readBack(held);
}

}  // namespace

int FuzzXmlImport(const std::uint8_t* data, std::size_t size)
{
  // One file for every input, removed when the program ends.
  struct File {
    File()
    {
      char pattern[] = "/tmp/quarn-fuzz-xml-XXXXXX";
      const int fd = mkstemp(pattern);
      FuzzCheck(fd >= 0);
      close(fd);
      path = pattern;
    }
    ~File() { unlink(path.c_str()); }
    std::string path;
  };
  static const File temporary;
  const std::string& path = temporary.path;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  FuzzCheck(file != nullptr);
  FuzzCheck(std::fwrite(data, 1, size, file) == size);
  std::fclose(file);
  const CComBSTR name(quarn::platform::Utf8ToUtf16(path).c_str());

  Import<CHoliday, IHoliday>(name, [](IHoliday* holiday) {
    CComBSTR description;
    DATE start = 0, end = 0;
    holiday->get_Description(&description);
    holiday->get_StartDate(&start);
    holiday->get_EndDate(&end);
  });
  Import<CTimeScheme, ITimeScheme>(name, [](ITimeScheme* scheme) {
    CComBSTR description;
    scheme->get_Description(&description);
  });
  Import<CUserGroup, IUserGroup>(name, [](IUserGroup* group) {
    CComBSTR description;
    group->get_Description(&description);
  });
  return 0;
}
