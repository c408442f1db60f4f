# The version and the application id, from project() and one variable, as a
# header the code includes: <tindrel_version.h>.

# The reverse-DNS id: desktop entry, metainfo and icon names, app id, WM_CLASS.
set(TINDREL_APP_ID "org.tindrel.Tindrel")

configure_file(${CMAKE_CURRENT_LIST_DIR}/tindrel_version.h.in
  ${PROJECT_BINARY_DIR}/generated/tindrel_version.h @ONLY)

add_library(tindrel_version INTERFACE)
target_include_directories(tindrel_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
