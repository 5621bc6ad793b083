# Build switches shared by every module.
option(VELTRANO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VELTRANO_TSAN "Build with ThreadSanitizer" OFF)
option(VELTRANO_BUILD_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
option(VELTRANO_BUILD_BENCH "Build the benchmarks" ON)
option(VELTRANO_BUILD_TESTS "Build the tests" ON)
option(VELTRANO_BUILD_APP "Build the Qt host and app" ON)
# Shared by the app and the service: where updates come from, and which build this is.
set(VELTRANO_UPDATE_BASE "http://127.0.0.1:18082" CACHE STRING "The update server's base URL")
set(VELTRANO_BUILD_NUMBER 10029 CACHE STRING "build number of this release")

if(WIN32)
  set(VELTRANO_WINDOWS ON)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0A00)
  # One self-contained program: no libstdc++/libgcc DLLs to ship beside korvid.exe, zerv.dll and
  # the tests. The Qt host, the app module and their Qt tests (targets in a directory marked
  # VELTRANO_QT_RUNTIME) link those DLLs instead: the Qt DLLs use them, and one C++ runtime per
  # process keeps exceptions and the heap consistent.
  define_property(TARGET PROPERTY VELTRANO_QT_RUNTIME INHERITED)
  define_property(DIRECTORY PROPERTY VELTRANO_QT_RUNTIME INHERITED)
  set(static_runtime "$<NOT:$<BOOL:$<TARGET_PROPERTY:VELTRANO_QT_RUNTIME>>>")
  add_link_options("$<${static_runtime}:-static>" "$<${static_runtime}:-static-libgcc>"
                   "$<${static_runtime}:-static-libstdc++>")
  # GCC 12's MinGW libstdc++.a also defines the C++23 inline type_info::operator== (GCC bug 110572)
  add_link_options(-Wl,--allow-multiple-definition)
  # libraries cross-built by scripts/windows-deps.sh; header-only ones are linked in from Debian
  set(VELTRANO_WIN_DEPS "${CMAKE_BINARY_DIR}/../win-deps" CACHE PATH "MinGW builds of the dependencies")
  list(APPEND CMAKE_FIND_ROOT_PATH ${VELTRANO_WIN_DEPS})
  # pkg-config finds the MinGW builds only, never the build machine's own libraries
  set(ENV{PKG_CONFIG_LIBDIR} ${VELTRANO_WIN_DEPS}/lib/pkgconfig)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${VELTRANO_WIN_DEPS}/include)
  # OpenSSL's static SDK, unpacked there by scripts/windows-deps.sh; its hint makes FindOpenSSL
  # look inside it
  include(${VELTRANO_WIN_DEPS}/openssl3-mingw64/openssl-mingw64.cmake)
else()
  set(VELTRANO_LINUX ON)
endif()

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers -Werror=unused-result)

# Invariant checks (DCHECK in base/check.h) are on in Debug and sanitizer builds.
if(VELTRANO_SANITIZE OR VELTRANO_TSAN)
  add_compile_definitions(VELTRANO_CHECKS)
else()
  add_compile_definitions($<$<CONFIG:Debug>:VELTRANO_CHECKS>)
endif()

if(VELTRANO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELTRANO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Picks the platform file of a pair: NAME_win.cpp on Windows, NAME_linux.cpp elsewhere.
function(veltrano_platform_sources out)
  set(files)
  foreach(stem IN LISTS ARGN)
    if(VELTRANO_WINDOWS)
      list(APPEND files ${stem}_win.cpp)
    else()
      list(APPEND files ${stem}_linux.cpp)
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# libcrypto for every part that needs a primitive; on Windows with the system libraries its static
# build calls.
find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
add_library(veltrano_crypto INTERFACE)
target_link_libraries(veltrano_crypto INTERFACE OpenSSL::Crypto ${OPENSSL_WINDOWS_LIBS})
