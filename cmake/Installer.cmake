# veltrano-setup.exe, the Windows installer: `cmake --build BUILD --target installer` packs the
# product folder (the `dist` target) with makensis into BUILD/veltrano-setup.exe.
# installer/make_installer.cmake does the work; it reads its settings from
# BUILD/installer/settings.cmake, so a test can build another installer the same way.
if(NOT VELTRANO_WINDOWS OR NOT TARGET veltrano)
  return()
endif()

set(VELTRANO_WINTUN_DLL "" CACHE FILEPATH
    "wintun.dll for the installer to ship beside the programs; empty leaves it out")
find_program(VELTRANO_MAKENSIS makensis REQUIRED)

set(installer_settings ${CMAKE_BINARY_DIR}/installer/settings.cmake)
set(settings "# written by cmake/Installer.cmake; a value given with -D comes first\n")
foreach(pair IN ITEMS "MAKENSIS=${VELTRANO_MAKENSIS}" "VERSION=${PROJECT_VERSION}"
                      "BUILD_NUMBER=${VELTRANO_BUILD_NUMBER}" "DIST=${CMAKE_BINARY_DIR}/dist"
                      "OUT=${CMAKE_BINARY_DIR}/veltrano-setup.exe"
                      "ICON=${PROJECT_SOURCE_DIR}/desktop/assets/tray.ico"
                      "WINTUN=${VELTRANO_WINTUN_DLL}")
  string(FIND "${pair}" "=" equals)
  string(SUBSTRING "${pair}" 0 ${equals} var)
  math(EXPR equals "${equals} + 1")
  string(SUBSTRING "${pair}" ${equals} -1 value)
  string(APPEND settings "if(NOT DEFINED ${var})\n  set(${var} \"${value}\")\nendif()\n")
endforeach()
file(WRITE ${installer_settings} "${settings}")

add_custom_target(installer
  COMMAND ${CMAKE_COMMAND} -DSETTINGS=${installer_settings}
          -P ${PROJECT_SOURCE_DIR}/installer/make_installer.cmake
  COMMENT "Windows installer ${CMAKE_BINARY_DIR}/veltrano-setup.exe" VERBATIM)
add_dependencies(installer dist)
