# Sanitizer and fuzzing builds. Both instrument every target of the build, the core library
# and the tests alike, so one build folder serves the sanitized test run and the fuzzers.
option(QUILLMERE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUILLMERE_FUZZ "Build the libFuzzer targets in fuzz/ (clang; implies QUILLMERE_SANITIZE)" OFF)

if(QUILLMERE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUILLMERE_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  set(QUILLMERE_SANITIZE ON)
  # Coverage feedback for libFuzzer in every object; only the fuzz targets link its main().
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(QUILLMERE_SANITIZE)
  # Any report ends the process with an error: a finding is never just a line in a log.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(QUILLMERE_SANITIZED=1)
endif()
