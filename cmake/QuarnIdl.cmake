# quarn_idl(<target> <file.idl> [NOT_IMPLEMENTED] [NAMESPACE <name>] [IMPORT_DIRS <dir>...]
#           [DEPENDS <file>...])
#
# Compiles an IDL file with idlc at build time into <stem>.h and <stem>.cpp in the current
# binary folder, adds the source to <target> and puts the folder on its include path, so
# each interface is described once, in the IDL file. NAMESPACE puts the generated
# declarations into a C++ namespace (for a library whose names clash with another's).
# NOT_IMPLEMENTED also writes <stem>NotImpl.h: a not-implemented base per interface, which the
# test stand-ins derive from.
function(quarn_idl target idl)
  cmake_parse_arguments(QI "NOT_IMPLEMENTED" "NAMESPACE" "IMPORT_DIRS;DEPENDS" ${ARGN})
  get_filename_component(idl_abs ${idl} ABSOLUTE)
  get_filename_component(stem ${idl} NAME_WE)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/idl)
  set(header ${out_dir}/${stem}.h)
  set(source ${out_dir}/${stem}.cpp)
  set(include_args)
  set(outputs ${header} ${source})
  if(QI_NOT_IMPLEMENTED)
    list(APPEND outputs ${out_dir}/${stem}NotImpl.h)
    list(APPEND include_args --not-impl ${out_dir}/${stem}NotImpl.h)
  endif()
  if(QI_NAMESPACE)
    list(APPEND include_args --namespace ${QI_NAMESPACE})
  endif()
  foreach(dir ${QI_IMPORT_DIRS})
    list(APPEND include_args -I ${dir})
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND idlc ${idl_abs} --header ${header} --source ${source} ${include_args}
    DEPENDS idlc ${idl_abs} ${QI_DEPENDS}
    COMMENT "Compiling ${stem}.idl"
    VERBATIM)
  target_sources(${target} PRIVATE ${outputs})
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
