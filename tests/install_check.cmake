# Installs the build into a fresh prefix and checks the layout the application's install test
# relies on: the resources in "<prefix>/share/tolvin", the relaunch script executable there.
# Run with -DBUILD_DIR=... -DPREFIX=...
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
set(script "${PREFIX}/share/tolvin/tolvin-resurrect.sh")
execute_process(COMMAND test -f "${script}" -a -x "${script}" RESULT_VARIABLE executable)
if(NOT executable EQUAL 0)
  message(FATAL_ERROR "${script} is missing or not executable")
endif()
file(REMOVE_RECURSE "${PREFIX}")
