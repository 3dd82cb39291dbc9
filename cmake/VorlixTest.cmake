# vorlix_add_gtest(NAME <suite> SOURCES <files...> LIBS <libraries...> [LABELS <label>...])
# Only the last label reaches the discovered tests (see below).
# Adds one GoogleTest suite; each test case becomes its own CTest test so that ctest -j
# spreads them over the cores.
include(GoogleTest)

function(vorlix_add_gtest)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  vorlix_warnings(${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  set(ARG_LABEL unit)
  if(ARG_LABELS)
    list(GET ARG_LABELS -1 ARG_LABEL)
  endif()
  # Properties of discovered tests pass through a generated script that keeps only the first
  # element of a list, so each property here holds a single value; the sanitizer options
  # come from the environment that ./test sets.
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS ${ARG_LABEL} ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endfunction()

# vorlix_add_e2e(NAME <name> SCRIPT <python file> [TIMEOUT <s>])
# An end-to-end test: a Python script that starts the real server and drives it with real
# clients. It finds the built programs through VORLIX_BIN.
function(vorlix_add_e2e)
  cmake_parse_arguments(ARG "" "NAME;SCRIPT;TIMEOUT" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${ARG_NAME} COMMAND python3 ${ARG_SCRIPT})
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS e2e
    ENVIRONMENT "VORLIX_BIN=${CMAKE_BINARY_DIR}/bin;QT_QPA_PLATFORM=offscreen;PYTHONDONTWRITEBYTECODE=1;ASAN_OPTIONS=detect_leaks=1")
endfunction()

# vorlix_add_browser_test(NAME <name> SCRIPT <node test file> [TIMEOUT <s>])
# A browser test: node's own test runner drives Debian's Chromium through playwright-core
# (tests/e2e/browser, whose npm packages ./test installs from the lock file) against the real
# server, which the test starts and stops through tests/e2e/server.py. Pictures of the pages
# go to the build's screenshots folder.
function(vorlix_add_browser_test)
  cmake_parse_arguments(ARG "" "NAME;SCRIPT;TIMEOUT" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${ARG_NAME} COMMAND node --test ${ARG_SCRIPT})
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS e2e
    ENVIRONMENT "VORLIX_BIN=${CMAKE_BINARY_DIR}/bin;VORLIX_SCREENSHOTS=${CMAKE_BINARY_DIR}/screenshots;QT_QPA_PLATFORM=offscreen;PYTHONDONTWRITEBYTECODE=1;ASAN_OPTIONS=detect_leaks=1")
endfunction()
