# Build-wide switches for the hardening builds, included by the top-level CMakeLists.txt before any
# target is defined, so that they apply to every target of the project.
#   -DVELM_SANITIZE=ON  AddressSanitizer and UndefinedBehaviorSanitizer on every target (build-asan/).
#   -DVELM_FUZZ=ON      libFuzzer targets in fuzz/ (needs CMAKE_CXX_COMPILER=clang++); the code they
#                       exercise is built with coverage instrumentation and both sanitizers.
option(VELM_SANITIZE "Build every target with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VELM_FUZZ "Build the libFuzzer targets of fuzz/ (clang only)" OFF)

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
