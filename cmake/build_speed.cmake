# Build speed. Nearly every file parses the same outside headers before its own code (simdjson
# alone is over 30,000 lines, and the JSON, formatting and ICU headers come with it), so they are
# precompiled once per group of targets that share compile flags. Test files compile in batches,
# and links go through lld where it is installed.
#
# Include before the first target; call tolvin_speed_up_build() after the last one.

option(TOLVIN_PCH "Precompile the outside headers that nearly every file includes" ON)
option(TOLVIN_LLD "Link with lld when the compiler can use it" ON)
option(TOLVIN_UNITY_TESTS "Compile the test files of each test binary in batches" ON)

if(TOLVIN_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld TOLVIN_HAS_LLD)
  if(TOLVIN_HAS_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# What nearly every file of the project includes, directly or through its own headers.
set(TOLVIN_PCH_CORE
    <algorithm> <chrono> <filesystem> <functional> <map> <memory> <optional> <ranges> <string>
    <string_view> <unordered_map> <variant> <vector>
    <simdjson.h> <nlohmann/json.hpp> <fmt/format.h> <unicode/unistr.h>)
set(TOLVIN_PCH_TESTS <gtest/gtest.h> <gmock/gmock.h>)
set(TOLVIN_PCH_QT
    <QApplication> <QHBoxLayout> <QLabel> <QObject> <QPainter> <QPushButton> <QScrollArea>
    <QString> <QTimer> <QVBoxLayout> <QWebEngineView> <QWidget>)

# _tolvin_links_qt(TARGET OUT): whether TARGET links Qt, directly or through the project's own
# libraries. Qt's targets compile position-independent code, which a precompiled header must
# match.
function(_tolvin_links_qt target out)
  get_property(known GLOBAL PROPERTY _tolvin_links_qt_${target} SET)
  if(known)
    get_property(result GLOBAL PROPERTY _tolvin_links_qt_${target})
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  set(result OFF)
  get_target_property(libs ${target} LINK_LIBRARIES)
  get_target_property(interface_libs ${target} INTERFACE_LINK_LIBRARIES)
  foreach(lib IN LISTS libs interface_libs)
    if(lib MATCHES "^Qt6::")
      set(result ON)
    elseif(TARGET ${lib})
      get_target_property(imported ${lib} IMPORTED)
      if(NOT imported)
        _tolvin_links_qt(${lib} lib_qt)
        if(lib_qt)
          set(result ON)
        endif()
      endif()
    endif()
    if(result)
      break()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY _tolvin_links_qt_${target} ${result})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Test files compile in batches of eight: most of a test file's compile time goes into the
# templates that its headers instantiate, and a batch instantiates them once. A file whose
# file-local names clash with those of another file of the same binary (or whose headers define
# macros, as Xlib's do) compiles on its own: list it here (relative to tests/).
set(TOLVIN_UNITY_SKIP
    app/desk/desk_outcome_display_test.cpp
    app/desk/desk_view_model_readouts_test.cpp
    app/desk/desk_view_model_state_test.cpp
    app/menubar/status_title_test.cpp
    base/numbers/saturating_test.cpp
    closeout/grading/path_canon_test.cpp
    daemon/engine/engine_active_dispatch_test.cpp
    daemon/engine/engine_assistant_test.cpp
    daemon/engine/engine_feed_snapshots_test.cpp
    daemon/engine/engine_lines_test.cpp
    daemon/engine/engine_poll_test.cpp
    daemon/engine/engine_restart_test.cpp
    daemon/engine/engine_sessions_snapshot_test.cpp
    daemon/engine/subagent_activity_index_test.cpp
    daemon/loop/daemon_tick_test.cpp
    daemon/run_counter/on_device_runs_window_planner_test.cpp
    daemon/windows/weekly_anchor_learner_test.cpp
    desktop/gui/paint_over_window.cpp
    meter/lines/raw_transcript_line_test.cpp
    meter/pricing/pricing_test.cpp)

# _tolvin_targets_in(DIR OUT): every library and executable defined in DIR and below it.
function(_tolvin_targets_in dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _tolvin_targets_in(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# _tolvin_share_pch(TARGET GROUP HEADERS...): the first target of GROUP builds the precompiled
# header and the others reuse it, so that each is made once per tree.
function(_tolvin_share_pch target group)
  get_property(owner GLOBAL PROPERTY _tolvin_pch_owner_${group})
  if(owner)
    set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${ARGN})
    set_property(GLOBAL PROPERTY _tolvin_pch_owner_${group} ${target})
  endif()
endfunction()

# Every C++ target joins one of four groups, each compiled with one set of flags: the tests (which
# compile at -O0) or the rest, each with or without Qt.
function(tolvin_speed_up_build)
  if(TOLVIN_UNITY_TESTS AND TOLVIN_TESTS)
    list(TRANSFORM TOLVIN_UNITY_SKIP PREPEND ${PROJECT_SOURCE_DIR}/tests/ OUTPUT_VARIABLE skipped)
    set_source_files_properties(${skipped} DIRECTORY ${PROJECT_SOURCE_DIR}/tests
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  _tolvin_targets_in(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    string(FIND "${dir}/" "${PROJECT_SOURCE_DIR}/tests/" tests_at)
    set(group core)
    set(headers ${TOLVIN_PCH_CORE})
    if(tests_at EQUAL 0)
      set(group tests)
      list(APPEND headers ${TOLVIN_PCH_TESTS})
      if(TOLVIN_UNITY_TESTS)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      endif()
    endif()
    _tolvin_links_qt(${target} qt)
    if(qt)
      string(APPEND group _qt)
      list(APPEND headers ${TOLVIN_PCH_QT})
    endif()
    # A target that turned precompiled headers off must not become the one others reuse.
    get_target_property(no_pch ${target} DISABLE_PRECOMPILE_HEADERS)
    if(TOLVIN_PCH AND NOT no_pch)
      _tolvin_share_pch(${target} ${group} ${headers})
    endif()
  endforeach()
endfunction()
