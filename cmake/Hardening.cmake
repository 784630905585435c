# Build-wide switches, included by the top-level CMakeLists.txt before any target is defined, so
# that they apply to every target of the project.
#
# Every build is hardened as Debian's dpkg-buildflags hardens packages (hardening=+all): stack
# protector, format-string checks, _FORTIFY_SOURCE=2, full RELRO with immediate binding (-z relro
# -z now), and position-independent executables. The stand-in parses what arrives from the
# network, the program what the server and the distribution send. _FORTIFY_SOURCE needs the
# optimizer, so a Debug build goes without it; the sanitizer and fuzzing builds go without it too,
# since the sanitizers do not intercept the *_chk functions it calls instead of memcpy, sprintf and
# the like, and would miss (or misreport) faults there.
#
# The hardening builds:
#   -DVELM_SANITIZE=ON  AddressSanitizer and UndefinedBehaviorSanitizer on every target (build-asan/).
#   -DVELM_FUZZ=ON      libFuzzer targets in fuzz/ (needs CMAKE_CXX_COMPILER=clang++); the code they
#                       exercise is built with coverage instrumentation and both sanitizers.
option(VELM_SANITIZE "Build every target with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VELM_FUZZ "Build the libFuzzer targets of fuzz/ (clang only)" OFF)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
if(VELM_SANITIZE OR VELM_FUZZ)
  add_compile_options(-U_FORTIFY_SOURCE)
else()
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)

set(VELM_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

if(VELM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELM_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link ${VELM_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
elseif(VELM_SANITIZE)
  add_compile_options(${VELM_SANITIZER_FLAGS})
  add_link_options(${VELM_SANITIZER_FLAGS})
endif()
