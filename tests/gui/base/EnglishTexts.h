// The English language module of the build tree as the program's resource instance, for
// as long as the object lives.
#pragma once

#include "gui/shell/base/ResourceText.h"
#include "platform/resources/ResourceModule.h"

#include <string>

namespace quarn::test {

class EnglishTexts {
public:
  EnglishTexts()
  {
    const std::string folder = QUARN_LANG_0409_DIR;
    m_module = LoadResourceModuleW(std::u16string(folder.begin(), folder.end()).c_str());
    m_previous = SetResourceInstance(m_module);
  }
  ~EnglishTexts()
  {
    SetResourceInstance(m_previous);
    FreeResourceModule(m_module);
  }
  EnglishTexts(const EnglishTexts&) = delete;
  EnglishTexts& operator=(const EnglishTexts&) = delete;

  bool Loaded() const { return m_module != nullptr; }

private:
  HMODULE m_module = nullptr;
  HMODULE m_previous = nullptr;
};

}  // namespace quarn::test
