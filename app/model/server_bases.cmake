# The app's servers are reached over https, except in a lab build, whose stand-ins on this machine
# speak plain http. `cmake -DVELTRANO_LAB=OFF -DBASES="URL;URL" -P server_bases.cmake` runs the
# check alone (the tests do).
function(veltrano_check_server_bases lab)
  if(lab)
    return()
  endif()
  foreach(base IN LISTS ARGN)
    if(NOT base MATCHES "^https://[^/]")
      message(FATAL_ERROR "server base ${base}: outside the lab the app talks to its servers over "
                          "https only (configure with -DVELTRANO_LAB=ON for the lab's stand-ins)")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  veltrano_check_server_bases("${VELTRANO_LAB}" ${BASES})
endif()
