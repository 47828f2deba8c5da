# The Windows cross build and its tests under Wine, as one test of the native build.
option(QUILLBOX_WINDOWS_TESTS "Cross-build for Windows and run those tests under Wine" ON)
if(QUILLBOX_WINDOWS_TESTS)
  add_test(NAME windows_cross_build_and_wine_tests
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/test-windows.sh ${PROJECT_SOURCE_DIR}/build-windows)
  # The Windows installer is made on Linux: its test takes this build's packaging tool.
  set_tests_properties(windows_cross_build_and_wine_tests PROPERTIES TIMEOUT 3600 LABELS windows
                       ENVIRONMENT "QUILLBOX_HOST_PACK=$<TARGET_FILE:quillbox-pack>")
endif()
