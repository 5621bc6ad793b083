# lwIP, compiled from the source scripts/lwip-source.sh puts in build/third_party with the proxy
# core's own options (proxy/lwip/lwipopts.h): the same static library on Linux and for MinGW.
set(VELTRANO_LWIP_DIR "${PROJECT_SOURCE_DIR}/build/third_party/lwip" CACHE PATH
    "lwIP's source tree, as scripts/lwip-source.sh fetches it")
set(lwip_init_h "${VELTRANO_LWIP_DIR}/src/include/lwip/init.h")
if(NOT EXISTS "${lwip_init_h}")
  message(FATAL_ERROR "No lwIP source in ${VELTRANO_LWIP_DIR}: run scripts/lwip-source.sh "
                      "(scripts/setup.sh runs it)")
endif()
file(STRINGS "${lwip_init_h}" lwip_version REGEX "define LWIP_VERSION_(MAJOR|MINOR) ")
if(NOT lwip_version MATCHES "MAJOR +2.*MINOR +1")
  message(FATAL_ERROR "lwIP in ${VELTRANO_LWIP_DIR} is not 2.1: our options are written for it")
endif()

file(GLOB lwip_sources "${VELTRANO_LWIP_DIR}/src/core/*.c" "${VELTRANO_LWIP_DIR}/src/core/ipv4/*.c"
     "${VELTRANO_LWIP_DIR}/src/core/ipv6/*.c")
add_library(lwip STATIC ${lwip_sources} ${PROJECT_SOURCE_DIR}/proxy/lwip/port.cpp)
target_include_directories(lwip SYSTEM PUBLIC "${PROJECT_SOURCE_DIR}/proxy/lwip"
                                              "${VELTRANO_LWIP_DIR}/src/include")
set_target_properties(lwip PROPERTIES C_STANDARD 11)
# lwIP's own code is not held to our warning flags.
set_source_files_properties(${lwip_sources} PROPERTIES COMPILE_OPTIONS "-w")
target_link_libraries(lwip PRIVATE base)
