# The layer check (cmake/CheckLayers.cmake) fails on every kind of upward use: each case plants
# one include or link line in a copy of the tree (or of its list of targets), and the check must
# fail and name it. The unplanted copy must pass first, so each failure is the plant's.
#
#   cmake -DSOURCE_DIR=<top> -DTARGETS=<build>/LayerTargets.txt -DWORK_DIR=<scratch folder> -P CheckLayersTest.cmake
cmake_minimum_required(VERSION 3.20)
set(copy ${WORK_DIR}/tree)
file(REMOVE_RECURSE ${WORK_DIR})
foreach(root platform api gui sim tools examples tests bench)
  file(COPY ${SOURCE_DIR}/${root} DESTINATION ${copy}
       FILES_MATCHING PATTERN "*.h" PATTERN "*.cpp" PATTERN "*.idl")
endforeach()
file(READ ${TARGETS} targets_text)

set(failures)
# Runs the check over the copy with the given list of targets; `output` and `result` back.
function(run_check targets_file)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${copy} -DTARGETS=${targets_file}
                          -P ${SOURCE_DIR}/cmake/CheckLayers.cmake
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  string(REGEX REPLACE "[ \t\n]+" " " text "${out}${err}")
  set(output "${text}" PARENT_SCOPE)
  set(result ${result} PARENT_SCOPE)
endfunction()

# Expects the check to have failed, naming each of the texts after `what`.
function(expect_fault what)
  if(result EQUAL 0)
    set(failures ${failures} "${what}: the check passed" PARENT_SCOPE)
    return()
  endif()
  foreach(expected ${ARGN})
    string(FIND "${output}" "${expected}" at)
    if(at LESS 0)
      set(failures ${failures} "${what}: the check failed without naming '${expected}': ${output}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

run_check(${TARGETS})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the check fails on the unplanted copy: ${output}")
endif()

# Includes: <file>|<included>|<what the check must say>.
set(includes
  "gui/panes/PageUsers.cpp|gui/app/ProgramWiring.h|gui/panes may not use gui/app"
  "gui/wizards/AddressBox.cpp|PageEvents.h|gui/wizards may not use gui/panes"
  "gui/controls/BusyBar.cpp|gui/shell/base/ResourceText.h|gui/controls may not use gui/shell/base"
  "gui/shell/base/BackgroundCall.cpp|AppContext.h|gui/shell/base may not use gui/shell"
  "gui/shell/frame/MainFrame.cpp|../../wizards/AddressBox.h|gui/shell/frame may not use gui/wizards"
  "api/objects/User.cpp|gui/shell/TextIds.h|api/objects may not use gui/shell"
  "api/link/QR9Reply.cpp|ForEachItem.h|api/link may not use api/objects"
  "api/framework/Collection.cpp|objects/User.h|api/framework may not use api/objects"
  "platform/com/Activation.cpp|api/link/ReportError.h|platform/com may not use api/link"
  "platform/xml/XmlInit.cpp|QuarnAPI.h|platform/xml may not use api/idl"
  "platform/base/Text.cpp|platform/registry/Registry.h|platform/base may not use platform/registry"
  "sim/SimReader.cpp|QR9Message.h|sim may not use api/link"
  "gui/shell/base/BackgroundCall.cpp|tests/gui/base/GateClock.h|gui/shell/base may not use tests")
foreach(case ${includes})
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 file)
  list(GET case 1 included)
  list(GET case 2 expected)
  if(NOT EXISTS ${copy}/${file})
    list(APPEND failures "${file}: no such file to plant in")
    continue()
  endif()
  file(READ ${copy}/${file} original)
  file(APPEND ${copy}/${file} "#include \"${included}\"\n")
  run_check(${TARGETS})
  expect_fault("${file} including ${included}" "${file} includes \"${included}\"" "${expected}")
  file(WRITE ${copy}/${file} "${original}")
endforeach()

# Link lines: <target>|<field to add to: sources or links>|<value>|<what the check must say>.
set(links
  "quarn_gui_controls|links|quarn_shell|target quarn_gui_controls (gui/controls) links quarn_shell (gui/shell)"
  "quarn_shell_base|links|quarn_shell_frame|target quarn_shell_base (gui/shell/base) links quarn_shell_frame (gui/shell/frame)"
  "quarn_link|links|quarn_objects|target quarn_link (api/link) links quarn_objects (api/objects)"
  "quarn_sim|links|quarn_link|target quarn_sim (sim) links quarn_link (api/link)"
  "quarn_gui_panes|links|quarn_app_wiring|target quarn_gui_panes (gui/panes) links quarn_app_wiring (gui/app)"
  "quarn_gui_controls|sources|gui/shell/base/ResourceText.cpp|target quarn_gui_controls has sources in two layers")
set(planted_targets ${WORK_DIR}/LayerTargets.txt)
foreach(case ${links})
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 target)
  list(GET case 1 field)
  list(GET case 2 value)
  list(GET case 3 expected)
  if(field STREQUAL "links")
    set(pattern "(^|\n)(${target}\\|[^|\n]*\\|[^|\n]*\\|)")
  else()
    set(pattern "(^|\n)(${target}\\|[^|\n]*\\|)")
  endif()
  string(REGEX REPLACE "${pattern}" "\\1\\2${value}," planted "${targets_text}")
  if(planted STREQUAL targets_text)
    list(APPEND failures "${target}: no such target to plant in")
    continue()
  endif()
  file(WRITE ${planted_targets} "${planted}")
  run_check(${planted_targets})
  expect_fault("${target} with ${value} in its ${field}" "${expected}")
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "the layer check missed planted uses:\n  ${text}")
endif()
list(LENGTH includes include_cases)
list(LENGTH links link_cases)
message(STATUS "the layer check failed on each of ${include_cases} planted includes and ${link_cases} planted link lines")
