# Who the program is, set once: the version and the desktop id reach the programs through one generated
# header, and the desktop files, manual pages and package through CMake.
set(ORVANE_APP_ID org.orvane.Orvane)
set(ORVANE_RELEASE_DATE 2026-12-24)
set(ORVANE_SCREENSHOT_URL ${PROJECT_HOMEPAGE_URL}/raw/main/docs)
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvaneversion.h.in ${CMAKE_BINARY_DIR}/generated/orvaneversion.h @ONLY)
target_include_directories(orvane_common INTERFACE ${CMAKE_BINARY_DIR}/generated)
