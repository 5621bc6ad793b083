# The Windows product folder, laid out as it ships: `cmake --build BUILD --target dist` fills
# BUILD/dist with veltrano.exe, korvid.exe, zerv.dll, the Qt and C++ runtime DLLs, the Qt plug-ins
# the host needs and data/ (app.so and its assets); scripts/windows-dll-check.sh then proves that
# every DLL they import is there or is part of Windows.
if(NOT VELTRANO_WINDOWS)
  return()
endif()

set(dist ${CMAKE_BINARY_DIR}/dist)
set(dist_commands COMMAND ${CMAKE_COMMAND} -E rm -rf ${dist}
                  COMMAND ${CMAKE_COMMAND} -E make_directory ${dist})
set(dist_targets)

function(dist_copy subdir)
  list(APPEND dist_commands COMMAND ${CMAKE_COMMAND} -E make_directory ${dist}/${subdir}
                            COMMAND ${CMAKE_COMMAND} -E copy ${ARGN} ${dist}/${subdir})
  set(dist_commands ${dist_commands} PARENT_SCOPE)
endfunction()

foreach(target IN ITEMS korvid zerv veltrano)
  if(TARGET ${target})
    dist_copy(. $<TARGET_FILE:${target}>)
    list(APPEND dist_targets ${target})
  endif()
endforeach()

if(TARGET veltrano)
  # data/: the app module and its assets, as the host's build puts them together
  foreach(target IN ITEMS app veltrano_assets)
    if(TARGET ${target})
      list(APPEND dist_targets ${target})
    endif()
  endforeach()
  list(APPEND dist_commands COMMAND ${CMAKE_COMMAND} -E copy_directory ${VELTRANO_DATA_DIR}
                            ${dist}/data)

  set(qt_bin $<TARGET_FILE_DIR:Qt6::Core>)
  set(qt_plugins ${qt_bin}/../plugins)
  dist_copy(. ${qt_bin}/Qt6Core.dll ${qt_bin}/Qt6Gui.dll ${qt_bin}/Qt6Widgets.dll
            ${qt_bin}/Qt6Network.dll
            ${qt_bin}/libstdc++-6.dll ${qt_bin}/libgcc_s_seh-1.dll ${qt_bin}/libwinpthread-1.dll)
  # Qt looks for its plug-in folders beside the program
  dist_copy(platforms ${qt_plugins}/platforms/qwindows.dll)
  dist_copy(styles ${qt_plugins}/styles/qwindowsvistastyle.dll)
  dist_copy(imageformats ${qt_plugins}/imageformats/qico.dll)
  dist_copy(tls ${qt_plugins}/tls/qschannelbackend.dll)
endif()

add_custom_target(dist ${dist_commands}
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows-dll-check.sh ${dist}
  COMMENT "Windows product folder in ${dist}" VERBATIM)
if(dist_targets)
  add_dependencies(dist ${dist_targets})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Installer.cmake)
