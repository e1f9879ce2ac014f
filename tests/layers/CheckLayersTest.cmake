# The layer check (cmake/CheckLayers.cmake) fails on every kind of upward use: each case plants
# one include or link line in a copy of the tree (or of its list of targets), and the check must
# fail and name each of them, with the layer that may not be used, on a line of its own. The
# unplanted copy must pass first, so each fault it names is a plant's.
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
  string(REPLACE ";" "," text "${out}${err}")
  string(REPLACE "\n" ";" text "${text}")
  set(output "${text}" PARENT_SCOPE)
  set(result ${result} PARENT_SCOPE)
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
set(expected)
foreach(case ${includes})
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 file)
  list(GET case 1 included)
  list(GET case 2 says)
  if(NOT EXISTS ${copy}/${file})
    message(FATAL_ERROR "${file}: no such file to plant in")
  endif()
  file(APPEND ${copy}/${file} "#include \"${included}\"\n")
  list(APPEND expected "${file} includes \"${included}\"|: ${says}")
endforeach()
# Link lines: <target>|<field to add to: sources or links>|<value>|<what the check must say>.
set(links
  "quarn_gui_controls|links|quarn_shell|target quarn_gui_controls (gui/controls) links quarn_shell (gui/shell)"
  "quarn_shell_base|links|quarn_shell_frame|target quarn_shell_base (gui/shell/base) links quarn_shell_frame (gui/shell/frame)"
  "quarn_link|links|quarn_objects|target quarn_link (api/link) links quarn_objects (api/objects)"
  "quarn_sim|links|quarn_link|target quarn_sim (sim) links quarn_link (api/link)"
  "quarn_gui_panes|links|quarn_app_wiring|target quarn_gui_panes (gui/panes) links quarn_app_wiring (gui/app)"
  "quarn_shell_frame|sources|gui/panes/PageUsers.cpp|target quarn_shell_frame has sources in two layers")
set(planted "${targets_text}")
foreach(case ${links})
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 target)
  list(GET case 1 field)
  list(GET case 2 value)
  list(GET case 3 says)
  # A link goes first in its field, a source last (the first source gives the target's layer).
  set(before "${planted}")
  if(field STREQUAL "links")
    string(REGEX REPLACE "(^|\n)(${target}\\|[^|\n]*\\|[^|\n]*\\|)" "\\1\\2${value}," planted "${planted}")
  else()
    string(REGEX REPLACE "(^|\n)(${target}\\|[^|\n]*\\|[^|\n]*)" "\\1\\2,${value}" planted "${planted}")
  endif()
  if(planted STREQUAL before)
    message(FATAL_ERROR "${target}: no such target to plant in")
  endif()
  list(APPEND expected "${says}|")
endforeach()
set(planted_targets ${WORK_DIR}/LayerTargets.txt)
file(WRITE ${planted_targets} "${planted}")

# One run over the copy with every plant: it must fail and name each of them.
run_check(${planted_targets})
if(result EQUAL 0)
  message(FATAL_ERROR "the layer check passed over the planted copy")
endif()
foreach(pair ${expected})
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 what)
  list(GET pair 1 says)
  set(named FALSE)
  foreach(line ${output})
    string(FIND "${line}" "${what}" at_what)
    string(FIND "${line}" "${says}" at_says)
    if(at_what GREATER_EQUAL 0 AND at_says GREATER_EQUAL 0)
      set(named TRUE)
    endif()
  endforeach()
  if(NOT named)
    list(APPEND failures "not named: ${what} ${says}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "the layer check missed planted uses:\n  ${text}")
endif()
list(LENGTH includes include_cases)
list(LENGTH links link_cases)
message(STATUS "the layer check named each of ${include_cases} planted includes and ${link_cases} planted link lines")
