# Project-wide build settings and the helpers every folder uses.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# lld links a test executable several times faster than the default linker, and a cold build
# links dozens of them.
find_program(ORVEL_LLD ld.lld)
if(ORVEL_LLD)
  add_link_options(-fuse-ld=lld)
endif()
# A binary records only the shared libraries it calls: clang here does not pass --as-needed as
# Debian's GCC does, so every library a target's dependencies list was loaded at start-up.
add_link_options(LINKER:--as-needed)

# Debian 12's valgrind 3.19 cannot read the DWARF 5 forms clang 16 writes by default, and gives
# up on the whole binary; version 4 keeps the valgrind check working wherever -g is on. This sets
# the version only: a -g0 build still has no debug information.
add_compile_options("$<$<COMPILE_LANG_AND_ID:CXX,Clang>:-fdebug-default-version=4>" "$<$<COMPILE_LANG_AND_ID:C,Clang>:-fdebug-default-version=4>")

add_library(orvel_warnings INTERFACE)
target_compile_options(orvel_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter -Winvalid-pch)
if(ORVEL_WERROR)
  target_compile_options(orvel_warnings INTERFACE -Werror)
endif()

# Unity builds: the core, the app's libraries and the tests compile their sources in batches of
# ORVEL_UNITY_FILES files, one translation unit per batch, so the headers are parsed once per
# batch instead of once per file. A file-local name (anonymous namespace, static) must therefore
# be unique within its target: name it after its file rather than leaving the file out.
option(ORVEL_UNITY_BUILD "Compile the core, the app's libraries and the tests in unity batches" ON)
# 16 rather than 8: on two cold cores the largest app libraries compiled in 329 s instead of 503 s
# (45 units instead of 78), since Qt's and the standard library's headers dominate each unit.
set(ORVEL_UNITY_FILES 16 CACHE STRING "Source files per unity batch of the core and the app's libraries")
# Precompiled headers: on with clang, which loads a header image lazily: an app batch compiled
# in about 55 % of its time with one, a test batch in about 75 %. GCC reads the whole 100-250 MB
# image and spends as long loading it as it saves in parsing (a test batch: 22.1 s with it,
# 22.0 s without), so with GCC they stay off.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(orvel_pch_default ON)
else()
  set(orvel_pch_default OFF)
endif()
option(ORVEL_PCH "Compile against precompiled headers (on with clang, slower with unity batches on GCC)" ${orvel_pch_default})
# Three shared headers, each made once per build folder: the model libraries' (app/CMakeLists.txt;
# Qt without its widgets, so the layering still refuses a widget), the views' (adds the widgets
# most views include) and the tests' (adds GoogleTest, Qt Test and what tests use most).
set(ORVEL_APP_PCH_HEADERS
  <string> <vector> <map> <memory> <optional> <functional> <mutex> <atomic>
  <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QList> <QtCore/QHash>
  <QtCore/QVariant> <QtCore/QDateTime> <QtCore/QUuid> <QtCore/QDir> <QtCore/QFile>
  <QtCore/QFileInfo> <QtCore/QTimer> <QtCore/QByteArray> <QtCore/QPointer> <nlohmann/json.hpp>)
set(ORVEL_WIDGET_PCH_HEADERS
  <QtWidgets/QWidget> <QtWidgets/QLabel> <QtWidgets/QBoxLayout> <QtWidgets/QFormLayout>
  <QtWidgets/QPushButton> <QtWidgets/QToolButton> <QtWidgets/QCheckBox> <QtWidgets/QLineEdit>
  <QtWidgets/QFrame> <QtWidgets/QMenu> <QtWidgets/QMessageBox> <QtWidgets/QDialog>
  <QtWidgets/QApplication> <QtWidgets/QScrollBar> <QtWidgets/QStackedWidget> <QtGui/QAction>
  <QtGui/QPainter>)
# A header image records the options it was made with, -pthread among them, which the thread
# library would add to only some targets: every unit compiles with it.
add_compile_options(-pthread)
# It also records when its headers were changed: without the times, the compiler cache never
# hands back an image that a checkout's touched (but unchanged) header would refuse.
add_library(orvel_pch_flags INTERFACE)
target_compile_options(orvel_pch_flags INTERFACE $<$<CXX_COMPILER_ID:Clang>:-Xclang -fno-pch-timestamp>)
# The compiler cache hashes a unit's header image through the checksum beside it (<image>.sum,
# CCACHE_PCH_EXTSUM in scripts/env.sh), not through the image, whose bytes hold its folder's
# absolute paths: so the sanitizer folder's plain units hash like the plain build's and come from
# the cache. A unit names its image alone: CMake would also name the image's header by its
# absolute path, which keeps the two folders' hashes apart (the image already holds that header).
# Making an image keeps that absolute path, so an image is never served to another folder, where
# it would name files of a folder that may be gone.
if(ORVEL_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -Xclang -include-pch -Xclang <PCH_FILE>)
endif()
# orvel_pch_image(target): target makes a header image, with the flags every image is made
# with and a launcher that writes the image's checksum (cmake/pch_image.sh).
function(orvel_pch_image target)
  target_link_libraries(${target} PRIVATE orvel_pch_flags)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(launcher ${CMAKE_SOURCE_DIR}/cmake/pch_image.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher};${CMAKE_CXX_COMPILER_LAUNCHER}")
    if(NOT CMAKE_CXX_COMPILER_LAUNCHER)
      set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
    endif()
  endif()
endfunction()
# orvel_reuse_pch(target from): target compiles against from's precompiled header, when on.
function(orvel_reuse_pch target from)
  if(ORVEL_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
macro(orvel_unity_here)
  set(CMAKE_UNITY_BUILD ${ORVEL_UNITY_BUILD})
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${ORVEL_UNITY_FILES})
  if(ORVEL_UNITY_BUILD)
    # GCC flags a class with a base in an anonymous namespace when it sits in an included file,
    # which every source of a unity batch is (a gtest fixture in a test file, for one).
    add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endmacro()

# AddressSanitizer and UBSan instrument the code under test (the core, the app's files that the
# sanitized tests exercise, and those tests, marked with orvel_sanitize or
# orvel_sanitize_sources); the rest of
# the sanitizer build compiles with the plain build's options, and the compiler cache serves it
# (75 of its 110 units), header images included (orvel_pch_image).
# Every program still links the runtime, which checks every allocation.
# A header image made without the sanitizer's options cannot serve an instrumented unit, so an
# instrumented target that shares another's image compiles without one; a target that makes
# its own (the core) makes it with its own options.
add_library(orvel_sanitized INTERFACE)
if(ORVEL_SANITIZE)
  target_compile_options(orvel_sanitized INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
function(orvel_sanitize target)
  target_link_libraries(${target} PRIVATE orvel_sanitized)
  get_target_property(own ${target} PRECOMPILE_HEADERS)
  if(ORVEL_SANITIZE AND NOT own)
    set_target_properties(${target} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
  endif()
endfunction()
# orvel_sanitize_sources(sources...): only these files of an app library are the code under
# test; instrumenting the whole library cost the sanitizer build its compiler-cache hits for
# every other batch (and the moc unit). They compile outside the unity batches in every build,
# so the batches stay the same in both and the cache serves them.
function(orvel_sanitize_sources)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  if(ORVEL_SANITIZE)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -fsanitize=address,undefined -fno-omit-frame-pointer)
    set_source_files_properties(${ARGN} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()
# ThreadSanitizer must see every access and every lock, so its build instruments everything.
if(ORVEL_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Svg WebEngineWidgets Test DBus)

# DuckDB comes from the set-up script (npm packages unpacked under .deps).
set(ORVEL_DUCKDB_DIR "${CMAKE_SOURCE_DIR}/.deps/duckdb-1.4.4" CACHE PATH "Folder with include/duckdb.h and lib/libduckdb.so")
if(NOT EXISTS "${ORVEL_DUCKDB_DIR}/lib/libduckdb.so")
  message(FATAL_ERROR "DuckDB not found in ${ORVEL_DUCKDB_DIR}: run scripts/setup.sh first")
endif()
add_library(orvel::duckdb SHARED IMPORTED GLOBAL)
set_target_properties(orvel::duckdb PROPERTIES
  IMPORTED_LOCATION "${ORVEL_DUCKDB_DIR}/lib/libduckdb.so"
  IMPORTED_NO_SONAME ON
  INTERFACE_INCLUDE_DIRECTORIES "${ORVEL_DUCKDB_DIR}/include")

# One static library per app area; sources are the area's *.cpp files in its folder and every
# subfolder except ui/, where the widgets live (with the resources in ui/*.qrc, which a static
# library's code must load with Q_INIT_RESOURCE).
#   orvel_area(NAME <area> [DEPENDS <libs>] [UI_DEPENDS <libs>])
# makes orvel_<area> and orvel_<area>_ui; a half without sources is an interface library that
# only passes its dependencies on, so areas can be laid out before they hold code.
#
# The layering holds by construction: no library has app/ on its include path. Each half
# publishes a folder of links to its own headers only (the model half: the area folder without
# ui/; the ui half: ui/), so a library sees exactly the halves it links, and a model library
# that includes a higher area's header or a view fails to compile. Model libraries link Qt
# without Widgets, and a widget header included by its full name (<QtWidgets/...>) stops at
# ORVEL_NO_WIDGETS_DIR.
set(ORVEL_VIEWS_DIR ${CMAKE_BINARY_DIR}/app/include-views)
set(ORVEL_NO_WIDGETS_DIR ${CMAKE_BINARY_DIR}/app/no-widgets)
file(CONFIGURE OUTPUT ${ORVEL_NO_WIDGETS_DIR}/QtWidgets/qtwidgetsglobal.h CONTENT
"#error \"a model library includes no widget: views live in an area's ui/ folder\"
" @ONLY)

# orvel_header_view(lib scope area_dir area_name part): lib publishes <area_name>/... for the
# headers of area_dir: part MODEL links every entry but ui/, UI links ui/ alone, ALL the folder.
function(orvel_header_view lib scope area_dir area_name part)
  set(view ${ORVEL_VIEWS_DIR}/${lib})
  # Made afresh at each configure, so a removed header leaves no link behind; a new entry in the
  # area folder configures again.
  file(REMOVE_RECURSE ${view})
  if(part STREQUAL "ALL")
    file(MAKE_DIRECTORY ${view})
    file(CREATE_LINK ${area_dir} ${view}/${area_name} SYMBOLIC)
  elseif(part STREQUAL "UI")
    file(MAKE_DIRECTORY ${view}/${area_name})
    file(CREATE_LINK ${area_dir}/ui ${view}/${area_name}/ui SYMBOLIC)
  else()
    file(MAKE_DIRECTORY ${view}/${area_name})
    file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${area_dir}/*)
    foreach(entry ${entries})
      get_filename_component(name ${entry} NAME)
      if(NOT name STREQUAL "ui" AND NOT name STREQUAL "CMakeLists.txt")
        file(CREATE_LINK ${entry} ${view}/${area_name}/${name} SYMBOLIC)
      endif()
    endforeach()
  endif()
  target_include_directories(${lib} ${scope} ${view})
endfunction()

function(orvel_area)
  cmake_parse_arguments(A "" "NAME" "DEPENDS;UI_DEPENDS" ${ARGN})
  file(GLOB_RECURSE model_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE ui_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp)
  # Removed by name rather than by a pattern, since a folder name may hold regex characters.
  foreach(f ${ui_src})
    list(REMOVE_ITEM model_src ${f})
  endforeach()
  file(GLOB qrc CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  file(GLOB ui_qrc CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.qrc)
  set(lib orvel_${A_NAME})
  if(model_src)
    add_library(${lib} STATIC ${model_src} ${qrc})
    orvel_header_view(${lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${A_NAME} MODEL)
    target_include_directories(${lib} BEFORE PRIVATE ${ORVEL_NO_WIDGETS_DIR})
    target_link_libraries(${lib} PUBLIC ${A_DEPENDS} orvel_qt PRIVATE orvel_warnings)
    orvel_reuse_pch(${lib} orvel_pch)
    # Lowest first, for the layering probes (tests/layering).
    set_property(GLOBAL APPEND PROPERTY ORVEL_MODEL_AREAS ${A_NAME})
  else()
    add_library(${lib} INTERFACE)
    orvel_header_view(${lib} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR} ${A_NAME} MODEL)
    target_link_libraries(${lib} INTERFACE ${A_DEPENDS} orvel_qt)
  endif()
  if(ui_src)
    add_library(${lib}_ui STATIC ${ui_src} ${ui_qrc})
    orvel_header_view(${lib}_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${A_NAME} UI)
    target_link_libraries(${lib}_ui PUBLIC ${lib} ${A_UI_DEPENDS} orvel_qt_widgets PRIVATE orvel_warnings)
    orvel_reuse_pch(${lib}_ui orvel_ui_pch)
  else()
    add_library(${lib}_ui INTERFACE)
    target_link_libraries(${lib}_ui INTERFACE ${lib} ${A_UI_DEPENDS} orvel_qt_widgets)
  endif()
endfunction()
