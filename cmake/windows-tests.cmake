# The Windows cross build (in build/windows) and its tests under Wine, each a test of the native
# build: `ctest -R windows.windows_e2e` runs that one under Wine after the cross build.
option(QUILLBOX_WINDOWS_TESTS "Cross-build for Windows and run those tests under Wine" ON)
if(QUILLBOX_WINDOWS_TESTS)
  set(_out ${PROJECT_BINARY_DIR}/windows)
  set(_script ${PROJECT_SOURCE_DIR}/scripts/test-windows.sh)
  # The tests of the cross build; the build step fails when they are not exactly these.
  set(_suites quillbox_core_tests quillbox_server_unit_tests policy_tests quillbox_shell_tests
              quillbox_windows_services_tests quillbox_server_integration_tests
              windows_resources windows_e2e windows_installer windows_conformance)
  add_test(NAME windows.build COMMAND ${_script} --build ${_out} ${_suites})
  # The cross build takes every core for minutes: never while a desktop test runs, whose
  # timing (a click's activation lasts a second) it would stretch.
  set_tests_properties(windows.build PROPERTIES TIMEOUT 3600 LABELS windows
                       FIXTURES_SETUP quillbox_windows_build RESOURCE_LOCK quillbox_desktop)
  foreach(suite ${_suites})
    add_test(NAME windows.${suite} COMMAND ${_script} --run ${_out} ${suite})
    # One Wine prefix for all: one at a time. The Windows installer is made on Linux: its test
    # takes this build's packaging tool.
    set_tests_properties(windows.${suite} PROPERTIES TIMEOUT 1200 LABELS windows
                         FIXTURES_REQUIRED quillbox_windows_build RESOURCE_LOCK quillbox_wine
                         ENVIRONMENT "QUILLBOX_HOST_PACK=$<TARGET_FILE:quillbox-pack>")
  endforeach()
endif()
