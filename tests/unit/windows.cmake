# The unit tests that need no POSIX, built for Windows and run under Wine
# (scripts/run-windows-tests.sh). The OS services the application links that Windows has no
# implementation of yet come from stand-ins (app/shell/os/win32/README.md).
add_executable(unit_tests ${UNIT_PORTABLE_TESTS}
  "${PROJECT_SOURCE_DIR}/app/shell/os/win32/test_standins.cpp")
target_link_libraries(unit_tests PRIVATE vesperia_desktop_lib fake_shell GTest::gtest_main)
target_compile_definitions(unit_tests PRIVATE FRONTEND_DIR="${VESPERIA_GENERATED_DIR}/frontend"
  APP_SOURCE_DIR="${PROJECT_SOURCE_DIR}/app")
