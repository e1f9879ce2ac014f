# Writes OUTPUT, a C++ source that holds the registrar scripts SCRIPTS (api/*.rgs) by class
# name, so the module carries the scripts it registers with.
#   cmake -DOUTPUT=<file.cpp> -DSCRIPTS=<a.rgs|b.rgs> -P RegistrarScripts.cmake
string(REPLACE "|" ";" SCRIPTS "${SCRIPTS}")
set(body "// Generated from the registrar scripts of QuarnAPI. Do not edit.\n#include \"QuarnAPIModule.h\"\n\nnamespace {\n\nstruct Script {\n  std::u16string_view name;\n  std::u16string_view text;\n};\n\nconstexpr Script kScripts[] = {\n")
list(SORT SCRIPTS)
foreach(script IN LISTS SCRIPTS)
  get_filename_component(name ${script} NAME_WE)
  file(READ ${script} text)
  string(FIND "${text}" ")rgs\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${script}: holds the text )rgs\"")
  endif()
  string(APPEND body "    {u\"${name}\", uR\"rgs(${text})rgs\"},\n")
endforeach()
string(APPEND body "};\n\n}  // namespace\n\nstd::u16string_view QuarnAPIRegistrarScript(std::u16string_view className)\n{\n  for (const Script& script : kScripts)\n    if (script.name == className)\n      return script.text;\n  return {};\n}\n")
# Rewrite only on change, so the module is not rebuilt for nothing.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
  if(previous STREQUAL body)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${body}")
