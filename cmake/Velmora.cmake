# Shared build rules: warnings, sanitizers, the staged tree and test registration.

option(VELMORA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VELMORA_TSAN "Build with ThreadSanitizer" OFF)

option(VELMORA_WERROR "Treat compiler warnings as errors (scripts/test and CI turn it on)" OFF)

add_compile_options(-Wall -Wextra)
if(VELMORA_WERROR)
  add_compile_options(-Werror)
endif()
if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# The fuzz build: every library instrumented for libFuzzer's coverage and checked by ASan and
# UBSan; only the targets made with velmora_add_fuzzer link libFuzzer's driver.
option(VELMORA_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(VELMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELMORA_FUZZ needs clang (cmake --preset fuzz)")
  endif()
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # clang links the sanitizer runtime into executables only: the libraries the filters load
  # take its symbols from the program at load time, so their --no-undefined is lifted (last
  # on the link line, the one that counts).
  string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " -Wl,-z,undefs")
  string(APPEND CMAKE_C_STANDARD_LIBRARIES " -Wl,-z,undefs")
endif()
if(VELMORA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The one root every file of the suite lives under once installed; VELMORA_ROOT overrides it.
set(VELMORA_INSTALL_ROOT "${CMAKE_INSTALL_PREFIX}/lib/velmora" CACHE PATH
    "Root folder of the installed suite")

# The staged tree: <stage>/root mirrors VELMORA_INSTALL_ROOT, <stage>/cups mirrors the CUPS
# server-bin and data folders (filter/, model/velmora/).
set(VELMORA_STAGE_DIR "${CMAKE_BINARY_DIR}/stage")
set(VELMORA_STAGE_ROOT "${VELMORA_STAGE_DIR}/root")
set(VELMORA_STAGE_CUPS "${VELMORA_STAGE_DIR}/cups")
file(MAKE_DIRECTORY "${VELMORA_STAGE_ROOT}" "${VELMORA_STAGE_CUPS}")

find_program(CUPS_CONFIG cups-config)
if(CUPS_CONFIG)
  execute_process(COMMAND ${CUPS_CONFIG} --serverbin OUTPUT_VARIABLE VELMORA_CUPS_SERVERBIN
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CUPS_CONFIG} --datadir OUTPUT_VARIABLE VELMORA_CUPS_DATADIR
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
  set(VELMORA_CUPS_SERVERBIN "/usr/lib/cups")
  set(VELMORA_CUPS_DATADIR "/usr/share/cups")
endif()

# velmora_stage_target(<target> <relative folder> [CUPS])
# Builds the target straight into the staged tree and installs it at the same place under the
# root (or, with CUPS, under the CUPS server-bin / data folders).
function(velmora_stage_target target rel)
  cmake_parse_arguments(ARG "CUPS" "" "" ${ARGN})
  if(ARG_CUPS)
    set(stage "${VELMORA_STAGE_CUPS}/${rel}")
    set(inst "${VELMORA_CUPS_SERVERBIN}/${rel}")
  else()
    set(stage "${VELMORA_STAGE_ROOT}/${rel}")
    set(inst "${VELMORA_INSTALL_ROOT}/${rel}")
  endif()
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${stage}"
    LIBRARY_OUTPUT_DIRECTORY "${stage}")
  install(TARGETS ${target} RUNTIME DESTINATION "${inst}" LIBRARY DESTINATION "${inst}")
endfunction()

# velmora_stage_files(<relative folder> [CUPS_DATA] FILES f... [BASE dir])
# Copies data files (layouts, plists, string tables, PPDs...) into the staged tree at build
# time and installs them beside it. With BASE, each file keeps its path relative to BASE.
function(velmora_stage_files rel)
  cmake_parse_arguments(ARG "CUPS_DATA" "BASE;TARGET" "FILES" ${ARGN})
  if(ARG_CUPS_DATA)
    set(stage "${VELMORA_STAGE_CUPS}/${rel}")
    set(inst "${VELMORA_CUPS_DATADIR}/${rel}")
  else()
    set(stage "${VELMORA_STAGE_ROOT}/${rel}")
    set(inst "${VELMORA_INSTALL_ROOT}/${rel}")
  endif()
  set(outputs)
  foreach(f ${ARG_FILES})
    get_filename_component(abs "${f}" ABSOLUTE)
    if(ARG_BASE)
      get_filename_component(base "${ARG_BASE}" ABSOLUTE)
      file(RELATIVE_PATH sub "${base}" "${abs}")
    else()
      get_filename_component(sub "${abs}" NAME)
    endif()
    get_filename_component(subdir "${sub}" DIRECTORY)
    add_custom_command(OUTPUT "${stage}/${sub}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${stage}/${subdir}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${abs}" "${stage}/${sub}"
      DEPENDS "${abs}" VERBATIM)
    list(APPEND outputs "${stage}/${sub}")
    install(FILES "${abs}" DESTINATION "${inst}/${subdir}")
  endforeach()
  if(NOT ARG_TARGET)
    string(MAKE_C_IDENTIFIER "stage_${rel}" ARG_TARGET)
  endif()
  if(TARGET ${ARG_TARGET})
    message(FATAL_ERROR "velmora_stage_files: target ${ARG_TARGET} exists; pass TARGET")
  endif()
  add_custom_target(${ARG_TARGET} ALL DEPENDS ${outputs})
endfunction()

# velmora_library_family(<objects> NAMES ... [LIBS ...])
# One library body, the object library <objects>, behind each of the maker's library names the
# loaders open: a shared object <name>.so staged under lib, linked with LIBS, every symbol it
# needs resolved at link time.
function(velmora_library_family objects)
  cmake_parse_arguments(ARG "" "" "NAMES;LIBS" ${ARGN})
  foreach(name ${ARG_NAMES})
    add_library(${name} MODULE $<TARGET_OBJECTS:${objects}>)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so")
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
    velmora_stage_target(${name} lib)
  endforeach()
endfunction()

# velmora_pde_plugin(<name> SOURCES ... LIBS ...)
# A print-dialog plug-in: the shared object <name>.so built into the bundle
# Printers/PDEs/<name>.plugin/Contents, with the files of the folder's bundle/Contents beside it
# (staged by the target <name lower-case>_bundle). Only the plug-in's entries are seen from
# outside: the static layers inside stay the object's own, so they never bind to the host's
# copies. <NAME>_CONTENTS is set in the caller to the bundle's relative Contents folder.
function(velmora_pde_plugin name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(contents "Printers/PDEs/${name}.plugin/Contents")
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so" CXX_VISIBILITY_PRESET hidden
                        VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  velmora_stage_target(${name} "${contents}")
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/bundle/Contents/*")
  string(TOLOWER "${name}_bundle" bundle)
  velmora_stage_files("${contents}" FILES ${files} BASE "${CMAKE_CURRENT_SOURCE_DIR}/bundle/Contents"
                      TARGET ${bundle})
  add_dependencies(${name} ${bundle})
  string(TOUPPER "${name}_CONTENTS" variable)
  set(${variable} "${contents}" PARENT_SCOPE)
endfunction()

# The project byte of the device tokens' keys in tests, so that no test meets a real token.
set(VELMORA_TEST_TOKEN_KEY_ID "t")

find_package(GTest REQUIRED)
include(GoogleTest)

# velmora_add_test(<name> SOURCES ... [LIBS ...] [ENV K=V ...] [LABELS ...] [LOCK <resource>])
# One GoogleTest executable; every test runs with the staged root as VELMORA_ROOT and a private
# configuration folder so that no test touches the user's settings.
function(velmora_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;LOCK" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # Under ThreadSanitizer every program runs several times slower.
  if(VELMORA_TSAN)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 4")
  endif()
  set(workdir "${CMAKE_CURRENT_BINARY_DIR}/${name}.home")
  file(MAKE_DIRECTORY "${workdir}/config" "${workdir}/run")
  file(CHMOD "${workdir}/run" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(env "VELMORA_ROOT=${VELMORA_STAGE_ROOT}" "VELMORA_STAGE_CUPS=${VELMORA_STAGE_CUPS}"
      "VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "XDG_CONFIG_HOME=${workdir}/config"
      "HOME=${workdir}" "QT_QPA_PLATFORM=offscreen" "XDG_RUNTIME_DIR=${workdir}/run"
      # Scanner tokens of tests are keyed apart from the machine's real ones.
      "VELMORA_TOKEN_KEY_ID=${VELMORA_TEST_TOKEN_KEY_ID}" ${ARG_ENV})
  # gtest_discover_tests flattens list-valued test properties, so an ENVIRONMENT list would
  # lose all but its first variable; run the test binary through env(1) instead, which the
  # discovery step and every test command both use.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${env}")
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  # LOCK: test cases of one program that share a server (one address and port) run one at a
  # time, since ctest runs each case as a process of its own.
  set(lock)
  if(ARG_LOCK)
    set(lock RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      LABELS "${ARG_LABELS}"
      FIXTURES_REQUIRED scanner_tokens
      ${lock})
endfunction()

find_package(Threads REQUIRED)

# velmora_user_program(<name> <path under the root> [DESKTOP <entry.desktop.in>]
#                      [AUTOSTART <entry.desktop.in>] [ICON <context>/<icon> | ICON_DIR <folder>])
# A program a user starts: bin/<name> under the root (staged and installed) links to the binary,
# and <prefix>/bin/<name> links to that, so the program is on PATH once installed. With DESKTOP,
# the entry (configured with @VELMORA_BIN_LINK@, the installed <prefix>/bin/<name>) goes where
# desktops look, <prefix>/share/applications; with AUTOSTART, an entry goes where sessions
# start programs from (VELMORA_AUTOSTART_DIR). ICON names an icon of the Adwaita theme (e.g.
# "mimetypes/x-office-address-book"), installed at each size it has as <name> in hicolor, with
# the theme's licence beside the suite's documents; ICON_DIR is a folder of the program's own
# icons, <size>/<name>.png and <name>.svg.
set(VELMORA_ICON_THEME "/usr/share/icons/Adwaita" CACHE PATH "Icon theme the programs' icons come from")
set(VELMORA_ICON_THEME_LICENCE "/usr/share/doc/adwaita-icon-theme/copyright" CACHE FILEPATH
    "Licence of that icon theme")
set(VELMORA_AUTOSTART_DIR "/etc/xdg/autostart" CACHE PATH "Where session start-up entries are installed")
set(VELMORA_SYSTEMD_USER_DIR "${CMAKE_INSTALL_PREFIX}/lib/systemd/user" CACHE PATH
    "Where systemd user units are installed")
function(velmora_user_program name path)
  cmake_parse_arguments(ARG "" "DESKTOP;AUTOSTART;ICON;ICON_DIR" "" ${ARGN})
  set(link "${VELMORA_STAGE_ROOT}/bin/${name}")
  file(RELATIVE_PATH target "${VELMORA_STAGE_ROOT}/bin" "${VELMORA_STAGE_ROOT}/${path}")
  add_custom_command(OUTPUT "${link}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${VELMORA_STAGE_ROOT}/bin"
    COMMAND ${CMAKE_COMMAND} -E create_symlink "${target}" "${link}"
    VERBATIM)
  add_custom_target(${name}_link ALL DEPENDS "${link}")
  set(bindir "${CMAKE_INSTALL_FULL_BINDIR}")
  file(RELATIVE_PATH onpath "${bindir}" "${VELMORA_INSTALL_ROOT}/bin/${name}")
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${VELMORA_INSTALL_ROOT}/bin\" \"\$ENV{DESTDIR}${bindir}\")
    file(CREATE_LINK \"${target}\" \"\$ENV{DESTDIR}${VELMORA_INSTALL_ROOT}/bin/${name}\" SYMBOLIC)
    file(CREATE_LINK \"${onpath}\" \"\$ENV{DESTDIR}${bindir}/${name}\" SYMBOLIC)
    message(STATUS \"Linking: \$ENV{DESTDIR}${bindir}/${name} -> ${onpath}\")
    # In the manifest, so that removing what it lists removes the links too.
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\$ENV{DESTDIR}${VELMORA_INSTALL_ROOT}/bin/${name}\"
         \"\$ENV{DESTDIR}${bindir}/${name}\")")
  set(VELMORA_BIN_LINK "${bindir}/${name}")
  foreach(kind DESKTOP AUTOSTART)
    if(NOT ARG_${kind})
      continue()
    endif()
    get_filename_component(entry "${ARG_${kind}}" NAME)
    string(REGEX REPLACE "\\.in$" "" entry "${entry}")
    configure_file("${ARG_${kind}}" "${CMAKE_CURRENT_BINARY_DIR}/${kind}/${entry}" @ONLY)
    if(kind STREQUAL "DESKTOP")
      install(FILES "${CMAKE_CURRENT_BINARY_DIR}/${kind}/${entry}" DESTINATION "${CMAKE_INSTALL_FULL_DATADIR}/applications")
    else()
      install(FILES "${CMAKE_CURRENT_BINARY_DIR}/${kind}/${entry}" DESTINATION "${VELMORA_AUTOSTART_DIR}")
    endif()
  endforeach()
  if(ARG_ICON_DIR)
    get_filename_component(icons "${ARG_ICON_DIR}" ABSOLUTE)
    file(GLOB sized RELATIVE "${icons}" "${icons}/*/${name}.png")
    foreach(png ${sized})
      get_filename_component(size "${png}" DIRECTORY)
      install(FILES "${icons}/${png}" DESTINATION "${CMAKE_INSTALL_FULL_DATADIR}/icons/hicolor/${size}/apps")
    endforeach()
    if(EXISTS "${icons}/${name}.svg")
      install(FILES "${icons}/${name}.svg" DESTINATION "${CMAKE_INSTALL_FULL_DATADIR}/icons/hicolor/scalable/apps")
    endif()
    if(NOT sized AND NOT EXISTS "${icons}/${name}.svg")
      message(FATAL_ERROR "velmora_user_program: no icon ${name} in ${icons}")
    endif()
    file(GLOB licences "${icons}/*.copyright")
    foreach(licence ${licences})
      install(FILES "${licence}" DESTINATION "${CMAKE_INSTALL_FULL_DATADIR}/doc/velmora" RENAME "icon-theme-copyright")
    endforeach()
  endif()
  if(ARG_ICON)
    set(found OFF)
    foreach(size 16 24 32 48 64 96 256 512)
      set(png "${VELMORA_ICON_THEME}/${size}x${size}/${ARG_ICON}.png")
      if(EXISTS "${png}")
        install(FILES "${png}" DESTINATION "${CMAKE_INSTALL_FULL_DATADIR}/icons/hicolor/${size}x${size}/apps"
                RENAME "${name}.png")
        set(found ON)
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "velmora_user_program: no icon ${ARG_ICON} in ${VELMORA_ICON_THEME}")
    endif()
    install(FILES "${VELMORA_ICON_THEME_LICENCE}" DESTINATION "${CMAKE_INSTALL_FULL_DATADIR}/doc/velmora"
            RENAME "icon-theme-copyright")
  endif()
endfunction()

# velmora_add_fuzzer(<name> SOURCES ... [LIBS ...] [CORPUS <folder>])
# One libFuzzer target (built only with VELMORA_FUZZ). Its seed corpus is the folder CORPUS
# (default: corpus/<name> beside the sources); scripts/test runs each target over a fixed
# number of inputs and bench/fuzz for a given time, both through the list of targets written
# to <build>/fuzz-targets.txt ("name binary corpus" a line).
set(VELMORA_FUZZ_LIST "${CMAKE_BINARY_DIR}/fuzz-targets.txt")
if(VELMORA_FUZZ)
  file(WRITE "${VELMORA_FUZZ_LIST}" "")
  add_custom_target(fuzz_targets)
endif()
function(velmora_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT VELMORA_FUZZ)
    return()
  endif()
  if(NOT ARG_CORPUS)
    set(ARG_CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzzers")
  add_dependencies(fuzz_targets ${name})
  file(APPEND "${VELMORA_FUZZ_LIST}" "${name} ${CMAKE_BINARY_DIR}/fuzzers/${name} ${ARG_CORPUS}\n")
endfunction()
