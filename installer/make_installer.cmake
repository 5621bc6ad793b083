# Builds veltrano-setup.exe from a product folder with makensis:
#   cmake -DSETTINGS=BUILD/installer/settings.cmake [-DDIST=FOLDER] [-DOUT=FILE]
#         [-DBUILD_NUMBER=N] [-DCOMPRESSOR=zlib] -P installer/make_installer.cmake
# The settings file (written by cmake/Installer.cmake) names makensis, the version, the build
# number, the product folder, the output file, the icon and wintun.dll; each may be given on the
# command line instead, as the Wine scenarios do to build a newer installer (quickly, with zlib
# in place of lzma).
include(${SETTINGS})
foreach(var IN ITEMS MAKENSIS VERSION BUILD_NUMBER DIST OUT ICON)
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "make_installer: ${var} is not set")
  endif()
endforeach()

# NSIS takes a file list, not a folder, for the uninstaller: it removes exactly what was
# installed, never a folder's whole content.
# The installed path of a file or folder of the product folder ("" is the folder itself).
function(installed_path out relative)
  string(REPLACE "$" "$$" relative "${relative}")
  string(REPLACE "/" "\\" relative "${relative}")
  if(relative STREQUAL "")
    set(${out} "$INSTDIR" PARENT_SCOPE)
  else()
    set(${out} "$INSTDIR\\${relative}" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE files RELATIVE ${DIST} LIST_DIRECTORIES false ${DIST}/*)
if(NOT files)
  message(FATAL_ERROR "make_installer: ${DIST} is empty")
endif()
set(install "!macro InstallFiles\n")
set(remove "!macro RemoveFiles\n")
set(folders)
set(last_folder "-")
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  if(NOT folder STREQUAL last_folder)
    installed_path(target "${folder}")
    string(APPEND install "  SetOutPath \"${target}\"\n")
    set(last_folder "${folder}")
  endif()
  installed_path(target "${file}")
  string(REPLACE "$" "$$" source "${DIST}/${file}")
  string(APPEND install "  File \"${source}\"\n")
  string(APPEND remove "  Delete \"${target}\"\n")
  while(folder)
    list(APPEND folders "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
# the deepest folders first, so each is empty when it is removed
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  installed_path(target "${folder}")
  string(APPEND remove "  RMDir \"${target}\"\n")
endforeach()
string(APPEND install "!macroend\n")
string(APPEND remove "!macroend\n")

get_filename_component(out_dir "${OUT}" DIRECTORY)
get_filename_component(out_name "${OUT}" NAME_WE)
set(files_nsh "${out_dir}/${out_name}-files.nsh")
file(WRITE "${files_nsh}" "${install}${remove}")

set(defines -DVERSION=${VERSION} -DBUILD_NUMBER=${BUILD_NUMBER} -DFILES=${files_nsh}
            -DICON=${ICON} -DOUT=${OUT})
if(COMPRESSOR)
  list(APPEND defines -DCOMPRESSOR=${COMPRESSOR})
endif()
if(WINTUN)
  list(APPEND defines -DWINTUN=${WINTUN})
else()
  message(STATUS "installer: wintun.dll left out (no VELTRANO_WINTUN_DLL given)")
endif()
get_filename_component(script "${CMAKE_CURRENT_LIST_DIR}/veltrano.nsi" ABSOLUTE)
execute_process(COMMAND ${MAKENSIS} -V2 -WX ${defines} ${script} COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "installer: ${OUT} (${VERSION}.${BUILD_NUMBER})")
