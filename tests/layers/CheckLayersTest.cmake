# The layer check (cmake/CheckLayers.cmake) fails on every kind of upward use: each case plants
# one include, file, symlink or CMake line in a copy of the tree. Two copies: the first, with
# the uses the compiler or CMake's generated build shows (includes of every spelling, through
# symlinks, templates, forms, moc, copies in the build tree, include folders that shadow a
# header, forced includes, a precompiled header, link lines), is configured and the units its
# plants touch are built, and the check reads what the compiler read; the second, with link
# lines whose cycles the generate step refuses, is only configured and checked from its list of
# targets. Each time the check must fail and name each plant on a line of its own, with the file
# or target that holds it and the layer that may not be used, and name nothing else. The
# unplanted copy must pass first.
#
#   cmake -DSOURCE_DIR=<top> -DTARGETS=<build>/LayerTargets.txt -DWORK_DIR=<scratch folder>
#         -DGENERATOR=Ninja -DMAKE_PROGRAM=<ninja> -P CheckLayersTest.cmake
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${WORK_DIR})
# The whole tree but hidden folders and build trees, into `copy`.
function(copy_tree copy)
  file(MAKE_DIRECTORY ${copy})
  file(GLOB tops RELATIVE ${SOURCE_DIR} LIST_DIRECTORIES true ${SOURCE_DIR}/*)
  foreach(top ${tops})
    if(top MATCHES "^\\." OR EXISTS ${SOURCE_DIR}/${top}/CMakeCache.txt)
      continue()
    endif()
    file(COPY ${SOURCE_DIR}/${top} DESTINATION ${copy})
  endforeach()
endfunction()
set(copy ${WORK_DIR}/tree)
copy_tree(${copy})

set(failures)
# Runs the check over the copy with the given list of targets; `output` (its lines) and
# `result` back.
function(run_check copy targets_file)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${copy} -DTARGETS=${targets_file} ${ARGN}
                          -P ${SOURCE_DIR}/cmake/CheckLayers.cmake
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  string(REPLACE ";" "," text "${out}${err}")
  string(REPLACE "\n" ";" text "${text}")
  set(output "${text}" PARENT_SCOPE)
  set(result ${result} PARENT_SCOPE)
endfunction()

run_check(${copy} ${TARGETS})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the check fails on the unplanted copy: ${output}")
endif()

# Each case: <where>|<text planted>|<what the fault's line names>|<the layer rule it names>.
# Includes and files: <where> is a file of the tree, the text appended to it; `new:<file>`
# plants a file of its own, `link:<path>` a symlink to the text.
set(files
  "gui/panes/PageUsers.cpp|#include \"gui/app/ProgramWiring.h\"|gui/panes/PageUsers.cpp includes \"gui/app/ProgramWiring.h\"|gui/panes may not use gui/app"
  "gui/wizards/AddressBox.cpp|#include \"PageEvents.h\"|gui/wizards/AddressBox.cpp includes \"PageEvents.h\"|gui/wizards may not use gui/panes"
  "gui/controls/BusyBar.cpp|#include \"gui/shell/base/ResourceText.h\"|gui/controls/BusyBar.cpp includes \"gui/shell/base/ResourceText.h\"|gui/controls may not use gui/shell/base"
  "gui/shell/base/BackgroundCall.cpp|#include \"AppContext.h\"|gui/shell/base/BackgroundCall.cpp includes \"AppContext.h\"|gui/shell/base may not use gui/shell"
  "gui/shell/frame/MainFrame.cpp|#include \"../../wizards/AddressBox.h\"|gui/shell/frame/MainFrame.cpp includes \"../../wizards/AddressBox.h\"|gui/shell/frame may not use gui/wizards"
  # A relative path that only an include folder answers (gui/shell/../panes).
  "gui/shell/frame/CaptionBar.cpp|#include \"../panes/PageUsers.h\"|gui/shell/frame/CaptionBar.cpp includes \"../panes/PageUsers.h\"|gui/shell/frame may not use gui/panes"
  "api/objects/User.cpp|#include \"gui/shell/TextIds.h\"|api/objects/User.cpp includes \"gui/shell/TextIds.h\"|api/objects may not use gui/shell"
  "api/link/QR9Reply.cpp|#include \"ForEachItem.h\"|api/link/QR9Reply.cpp includes \"ForEachItem.h\"|api/link may not use api/objects"
  "api/framework/Collection.cpp|#include \"objects/User.h\"|api/framework/Collection.cpp includes \"objects/User.h\"|api/framework may not use api/objects"
  "platform/com/Activation.cpp|#include \"api/link/ReportError.h\"|platform/com/Activation.cpp includes \"api/link/ReportError.h\"|platform/com may not use api/link"
  "platform/xml/XmlInit.cpp|#include \"QuarnAPI.h\"|platform/xml/XmlInit.cpp includes \"QuarnAPI.h\"|platform/xml may not use api/idl"
  "platform/base/Text.cpp|#include \"platform/registry/Registry.h\"|platform/base/Text.cpp includes \"platform/registry/Registry.h\"|platform/base may not use platform/registry"
  "sim/SimReader.cpp|#include \"QR9Message.h\"|sim/SimReader.cpp includes \"QR9Message.h\"|sim may not use api/link"
  "gui/shell/base/BackgroundCall.cpp|#include \"tests/gui/base/GateClock.h\"|gui/shell/base/BackgroundCall.cpp includes \"tests/gui/base/GateClock.h\"|gui/shell/base may not use tests"
  # Angle brackets: found in the include folders as the compiler finds them.
  "gui/controls/ProgressGeometry.cpp|#include <gui/panes/PageUsers.h>|gui/controls/ProgressGeometry.cpp includes <gui/panes/PageUsers.h>|gui/controls may not use gui/panes"
  "api/link/QR9Message.cpp|#include <ProximityReader.h>|api/link/QR9Message.cpp includes <ProximityReader.h>|api/link may not use api/objects"
  "platform/serial/Serial.cpp|#  include  <QuarnAPI.h>|platform/serial/Serial.cpp includes <QuarnAPI.h>|platform/serial may not use api/idl"
  # An include the preprocessor computes, whatever it names.
  "api/link/ApiTiming.cpp|#define QUARN_PLANTED_HEADER \"ProximityReader.h\"\n#include QUARN_PLANTED_HEADER|api/link/ApiTiming.cpp has a computed include (#include QUARN_PLANTED_HEADER)|the check cannot tell what it names"
  # Files in folders no layer names: below a layer's top folder and a top folder of their own.
  "new:platform/planted/Planted.cpp|#include \"platform/base/Text.h\"|platform/planted/Planted.cpp is in no layer|no layer of cmake/Layers.cmake names its folder"
  "new:server/Planted.h|#pragma once|server/Planted.h is in no layer|no layer of cmake/Layers.cmake names its folder"
  # Spellings the preprocessor reads as includes.
  "platform/registry/RegistryStore.cpp|%:include \"platform/com/Guid.h\"|platform/registry/RegistryStore.cpp includes \"platform/com/Guid.h\"|platform/registry may not use platform/com"
  "platform/registry/RegistryApi.cpp|#/**/include \"platform/com/Guid.h\"|platform/registry/RegistryApi.cpp includes \"platform/com/Guid.h\"|platform/registry may not use platform/com"
  # A symlinked folder and a symlinked file: what they point to.
  "link:platform/registry/comlink|../com||"
  "platform/registry/Registry.cpp|#include \"comlink/Guid.h\"|platform/registry/Registry.cpp includes \"comlink/Guid.h\" (platform/com/Guid.h)|platform/registry may not use platform/com"
  "link:platform/base/PlantedRegistry.h|../registry/Registry.h||"
  "platform/base/Format.cpp|#include \"PlantedRegistry.h\"|platform/base/Format.cpp includes \"PlantedRegistry.h\" (platform/registry/Registry.h)|platform/base may not use platform/registry"
  # Templates: the tree's own (the program's, read from its text: the copy builds none of the
  # program) and one configured (below) and compiled.
  "gui/shell/startup/ShellScripts.cpp.in|#include \"gui/app/ProgramWiring.h\"|gui/shell/startup/ShellScripts.cpp.in includes \"gui/app/ProgramWiring.h\"|gui/shell may not use gui/app"
  "new:platform/registry/PlantedScripts.cpp.in|#include \"platform/com/Guid.h\"|platform/registry/PlantedScripts.cpp.in (configured in platform/registry) includes \"platform/com/Guid.h\"|platform/registry may not use platform/com"
  # What uic and moc write: a form's custom widget header, a header's Q_MOC_INCLUDE.
  "new:gui/panes/PlantedForm.ui|<ui version=\"4.0\"><class>PlantedForm</class><widget class=\"PlantedWidget\" name=\"PlantedForm\"/><customwidgets><customwidget><class>PlantedWidget</class><extends>QWidget</extends><header>gui/app/ProgramWiring.h</header></customwidget></customwidgets></ui>|gui/panes/PlantedForm.ui includes \"gui/app/ProgramWiring.h\"|gui/panes may not use gui/app"
  "gui/panes/PageUsers.h|Q_MOC_INCLUDE(\"gui/app/ProgramWiring.h\")|gui/panes/PageUsers.h includes \"gui/app/ProgramWiring.h\"|gui/panes may not use gui/app"
  # Sources and headers of other kinds: a .cxx unit (added to its target below) and the .ipp
  # it includes.
  "new:platform/serial/PlantedUnit.cxx|#include \"platform/eventlog/EventLog.h\"\n#include \"Planted.ipp\"|platform/serial/PlantedUnit.cxx includes \"platform/eventlog/EventLog.h\"|platform/serial may not use platform/eventlog"
  "new:platform/serial/Planted.ipp|#include \"platform/secrets/Secrets.h\"|platform/serial/Planted.ipp includes \"platform/secrets/Secrets.h\"|platform/serial may not use platform/secrets"
  # A lower header that includes upward, read only by a unit whose layer may use both.
  "new:platform/base/PlantedBase.h|#pragma once\n#include \"platform/com/Guid.h\"|platform/base/PlantedBase.h includes \"platform/com/Guid.h\"|platform/base may not use platform/com"
  "platform/eventlog/EventLog.cpp|#include \"platform/base/PlantedBase.h\"||"
  # A header of a kind the check does not read, which the compiler reads.
  "new:platform/base/Planted.def|// planted|platform/base/Planted.def is read by the compiler|of a kind the check does not read"
  "platform/base/Format.cpp|#include \"Planted.def\"||"
  # A computed include that compiles: a fault of its own, and what it read is named under the
  # unit, by the first file it reached.
  "platform/secrets/Secrets.cpp|#define QUARN_PLANTED_SERIAL \"platform/serial/Serial.h\"\n#include QUARN_PLANTED_SERIAL|platform/secrets/Secrets.cpp has a computed include|the check cannot tell what it names"
  "platform/secrets/Secrets.cpp||platform/secrets/Secrets.cpp reads platform/serial/Serial.h through no include the check can follow|platform/secrets may not use platform/serial"
  # A header copied into the build tree (below), and an include folder (below) that shadows the
  # lower header of a name two layers define.
  "platform/resources/Locale.cpp|#include \"Serial.h\"|platform/resources/Locale.cpp includes \"Serial.h\" (platform/serial/Serial.h (copied into the build tree))|platform/resources may not use platform/serial"
  "platform/eventlog/EventLog.cpp|#include <EventLog.h>|platform/eventlog/EventLog.cpp includes <EventLog.h> (api/link/EventLog.h)|platform/eventlog may not use api/link")
# CMake lines of the built copy: <where> is the folder whose CMakeLists.txt the text is
# appended to.
set(builds
  "platform/serial|target_sources(quarn_serial PRIVATE PlantedUnit.cxx)||"
  "platform/registry|configure_file(PlantedScripts.cpp.in \${CMAKE_CURRENT_BINARY_DIR}/PlantedScripts.cpp @ONLY)\ntarget_sources(quarn_registry PRIVATE \${CMAKE_CURRENT_BINARY_DIR}/PlantedScripts.cpp)||"
  "platform/resources|file(COPY \${PROJECT_SOURCE_DIR}/platform/serial/Serial.h DESTINATION \${CMAKE_CURRENT_BINARY_DIR}/planted)\ntarget_include_directories(quarn_resources BEFORE PRIVATE \${CMAKE_CURRENT_BINARY_DIR}/planted)||"
  "platform/eventlog|target_include_directories(quarn_eventlog PRIVATE \${PROJECT_SOURCE_DIR}/platform/eventlog)\ntarget_include_directories(quarn_eventlog BEFORE PRIVATE \${PROJECT_SOURCE_DIR}/api/link)||"
  "platform/eventlog|target_compile_options(quarn_eventlog PRIVATE -include \${PROJECT_SOURCE_DIR}/api/objects/FirmwareImage.h)|target quarn_eventlog forces the include of api/objects/FirmwareImage.h|platform/eventlog may not use api/objects"
  "platform/secrets|target_precompile_headers(quarn_secrets PRIVATE \${PROJECT_SOURCE_DIR}/api/framework/LinkAnchor.h)|target quarn_secrets precompiles api/framework/LinkAnchor.h|platform/secrets may not use api/framework"
  "platform/serial|add_library(planted_upward INTERFACE IMPORTED)\nset_target_properties(planted_upward PROPERTIES INTERFACE_LINK_LIBRARIES quarn_sim)\ntarget_link_libraries(quarn-ports PRIVATE planted_upward)|target quarn-ports (platform/serial) links quarn_sim (sim)|platform/serial may not use sim"
  "sim|target_link_libraries(quarn_sim PRIVATE -lQuarnAPI)|target quarn_sim (sim) links QuarnAPI (api/map)|sim may not use api/map"
  "sim|configure_file(\${PROJECT_SOURCE_DIR}/gui/shell/base/MachineSettingsScriptTable.cpp.in \${CMAKE_CURRENT_BINARY_DIR}/PlantedTable.cpp @ONLY)\ntarget_sources(quarn_sim PRIVATE \${CMAKE_CURRENT_BINARY_DIR}/PlantedTable.cpp)|target quarn_sim has sources in two layers|gui/shell/base/MachineSettingsScriptTable.cpp.in (configured into PlantedTable.cpp) (gui/shell/base)")
# The units the plants of the compiler's view touch, built in the first copy (paths in the
# copy, or in its build tree: `build:`); the others are read from their text. All are of the
# platform: a unit of a target with generated files (the IDL's, moc's) waits for every library
# that target links.
set(units
  platform/registry/RegistryStore.cpp platform/registry/RegistryApi.cpp platform/registry/Registry.cpp
  platform/base/Format.cpp build:platform/registry/PlantedScripts.cpp platform/serial/PlantedUnit.cxx
  platform/resources/Locale.cpp platform/eventlog/EventLog.cpp platform/secrets/Secrets.cpp)
# Link lines of the second copy, only configured: <where> is the folder whose CMakeLists.txt the
# text is appended to.
set(links
  "api|target_link_libraries(quarn_link PRIVATE quarn_objects)|target quarn_link (api/link) links quarn_objects (api/objects)|api/link may not use api/objects"
  "gui/controls|target_link_libraries(quarn_gui_controls PRIVATE quarn_shell)|target quarn_gui_controls (gui/controls) links quarn_shell (gui/shell)|gui/controls may not use gui/shell"
  "gui/shell/base|target_link_libraries(quarn_shell_base INTERFACE quarn_shell_frame)|target quarn_shell_base (gui/shell/base) links quarn_shell_frame (gui/shell/frame)|gui/shell/base may not use gui/shell/frame"
  "sim|target_link_libraries(quarn_sim PRIVATE $<LINK_ONLY:quarn_link>)|target quarn_sim (sim) links quarn_link (api/link)|sim may not use api/link"
  "gui/panes|target_link_libraries(quarn_gui_panes PRIVATE quarn_app_wiring)|target quarn_gui_panes (gui/panes) links quarn_app_wiring (gui/app)|gui/panes may not use gui/app"
  "gui/shell/frame|target_sources(quarn_shell_frame PRIVATE \${PROJECT_SOURCE_DIR}/gui/panes/PageUsers.cpp)|target quarn_shell_frame has sources in two layers|gui/panes/PageUsers.cpp (gui/panes)"
  # An ALIAS of an upper target, made where that target is and linked from below.
  "gui/app|add_library(quarn::planted_wiring ALIAS quarn_app_wiring)||"
  "gui/wizards|target_link_libraries(quarn_gui_wizards PRIVATE quarn::planted_wiring)|target quarn_gui_wizards (gui/wizards) links quarn_app_wiring (gui/app)|gui/wizards may not use gui/app"
  # The objects of an upper target, in the sources and in a link line, within other expressions.
  "api|target_sources(quarn_framework PRIVATE $<TARGET_OBJECTS:quarn_api_objectmap>)|target quarn_framework (api/framework) takes the objects of quarn_api_objectmap (api/map)|api/framework may not use api/map"
  "api|target_sources(quarn_elementread PRIVATE $<$<BOOL:ON>:$<TARGET_OBJECTS:quarn_page_scripts>>)|target quarn_elementread (api/exchange) takes the objects of quarn_page_scripts (gui/shell/html)|api/exchange may not use gui/shell/html"
  "api|target_link_libraries(quarn_exportdoc PRIVATE $<TARGET_OBJECTS:quarn_api_objectmap>)|target quarn_exportdoc (api/exchange) takes the objects of quarn_api_objectmap (api/map)|api/exchange may not use api/map"
  # An interface target in a folder no layer names, linked from below and linking above.
  "lang/0409|add_library(quarn_planted_everything INTERFACE)\ntarget_link_libraries(quarn_planted_everything INTERFACE quarn_app_wiring)|target quarn_planted_everything (in no layer) links quarn_app_wiring (gui/app)|a target in no layer may link no target of the tree"
  "platform/xml|target_link_libraries(quarn_xml PRIVATE quarn_planted_everything)||")


# Plants the cases of the lists named in a copy; the lines they must name in `expected`.
function(plant copy)
  set(expected)
  foreach(list ${ARGN})
    foreach(case IN LISTS ${list})
      string(REPLACE "|" ";" case "${case}")
      list(GET case 0 where)
      list(GET case 1 text)
      list(GET case 2 names)
      list(GET case 3 says)
      if(names)
        list(APPEND expected "${names}|${says}")
      endif()
      if(list STREQUAL "files" AND where MATCHES "^link:(.+)$")
        file(CREATE_LINK ${text} ${copy}/${CMAKE_MATCH_1} SYMBOLIC)
        continue()
      elseif(list STREQUAL "files")
        if(where MATCHES "^new:(.+)$")
          set(where ${CMAKE_MATCH_1})
          if(EXISTS ${copy}/${where})
            message(FATAL_ERROR "${where}: the file to plant is there already")
          endif()
        elseif(NOT EXISTS ${copy}/${where})
          message(FATAL_ERROR "${where}: no such file to plant in")
        endif()
      else()
        if(NOT EXISTS ${copy}/${where}/CMakeLists.txt)
          message(FATAL_ERROR "${where}: no CMakeLists.txt to plant in")
        endif()
        set(where ${where}/CMakeLists.txt)
      endif()
      file(APPEND ${copy}/${where} "${text}\n")
    endforeach()
  endforeach()
  set(expected "${expected}" PARENT_SCOPE)
endfunction()

# Configures a copy into `build`; its configure step writes its list of targets.
set(make_program)
if(MAKE_PROGRAM)
  set(make_program -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
function(configure copy build)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${copy} -B ${build} -G ${GENERATOR} ${make_program}
                          -DQUARN_BUILD_GUI=ON -DQUARN_BUILD_GUI_TESTS=OFF -DQUARN_BUILD_BENCH=OFF ${ARGN}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${out}" "-- Configuring done" done)
  if(done LESS 0 OR NOT EXISTS ${build}/LayerTargets.txt)
    message(FATAL_ERROR "the planted copy does not configure:\n${out}${err}")
  endif()
  set(generated "${out}" PARENT_SCOPE)
endfunction()

# The check over a planted copy must fail, name each plant, and name nothing else (a use named
# under another file or target than the one that holds it is a miss and a stray).
function(require_named what)
  if(result EQUAL 0)
    message(FATAL_ERROR "the layer check passed over the ${what}")
  endif()
  set(failures)
  set(named_lines)
  foreach(pair ${expected})
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 names)
    list(GET pair 1 says)
    set(named FALSE)
    foreach(line ${output})
      string(FIND "${line}" "${names}" at_names)
      string(FIND "${line}" "${says}" at_says)
      if(at_names GREATER_EQUAL 0 AND at_says GREATER_EQUAL 0)
        set(named TRUE)
        list(APPEND named_lines "${line}")
      endif()
    endforeach()
    if(NOT named)
      list(APPEND failures "not named: ${names} ${says}")
    endif()
  endforeach()
  # The fault lines are those the check indents below its summary.
  foreach(line ${output})
    if(line MATCHES "^    [^ ]" AND NOT line IN_LIST named_lines)
      list(APPEND failures "named, though not planted: ${line}")
    endif()
  endforeach()
  if(failures)
    list(JOIN failures "\n  " text)
    list(JOIN output "\n" all)
    message(FATAL_ERROR "the layer check missed planted uses in the ${what}:\n  ${text}\nIts output:\n${all}")
  endif()
  list(LENGTH expected planted)
  message(STATUS "the layer check named each of ${planted} planted uses in the ${what} and nothing else")
endfunction()

# The first copy: planted, configured without optimisation (the units compile quicker), and the
# units the plants touch built.
plant(${copy} files builds)
set(first_expected ${expected})
set(copy_build ${WORK_DIR}/build)
configure(${copy} ${copy_build} -DCMAKE_BUILD_TYPE=)
set(objects)
foreach(unit ${units})
  if(unit MATCHES "^build:(.+)$")
    list(APPEND objects "${copy_build}/${CMAKE_MATCH_1}^")
  else()
    list(APPEND objects "${copy}/${unit}^")
  endif()
endforeach()
# Each must compile, so that the check reads it as the compiler did.
execute_process(COMMAND ${MAKE_PROGRAM} -C ${copy_build} -j 2 ${objects}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "a planted unit does not compile:\n${out}${err}")
endif()
set(expected ${first_expected})
run_check(${copy} ${copy_build}/LayerTargets.txt -DBUILD_DIR=${copy_build} -DNINJA=${MAKE_PROGRAM})
require_named("built copy")

# The second copy: link lines that make cycles, configured only (the generate step may refuse
# them).
set(copy ${WORK_DIR}/linked)
copy_tree(${copy})
plant(${copy} links)
configure(${copy} ${WORK_DIR}/linked-build)
run_check(${copy} ${WORK_DIR}/linked-build/LayerTargets.txt)
require_named("configured copy")
