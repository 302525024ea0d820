# Sanitizer builds: CPLDRIX_SANITIZE names what every target is compiled and
# linked with, the controller simulator tavipm64.dll (and its variants and
# test doubles) included: the program dlopen()s that library, which must use
# the run-time the program carries.
#
#   address  AddressSanitizer and UndefinedBehaviorSanitizer (preset linux-asan)
#   thread   ThreadSanitizer (preset linux-tsan)
#   fuzzer   clang's libFuzzer coverage with AddressSanitizer and
#            UndefinedBehaviorSanitizer (preset fuzz); fuzz targets link the
#            fuzzer driver themselves
set(CPLDRIX_SANITIZE "" CACHE STRING "Sanitizers for every target: address, thread or fuzzer")

if(CPLDRIX_SANITIZE STREQUAL "")
  return()
elseif(CPLDRIX_SANITIZE STREQUAL "address")
  set(sanitize_compile -fsanitize=address,undefined -fno-sanitize-recover=all)
  set(sanitize_link -fsanitize=address,undefined)
elseif(CPLDRIX_SANITIZE STREQUAL "thread")
  set(sanitize_compile -fsanitize=thread)
  set(sanitize_link -fsanitize=thread)
elseif(CPLDRIX_SANITIZE STREQUAL "fuzzer")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CPLDRIX_SANITIZE=fuzzer needs clang (libFuzzer)")
  endif()
  set(sanitize_compile -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
  set(sanitize_link -fsanitize=address,undefined)
else()
  message(FATAL_ERROR "CPLDRIX_SANITIZE: unknown value '${CPLDRIX_SANITIZE}'")
endif()

add_compile_options(${sanitize_compile} -fno-omit-frame-pointer)
add_link_options(${sanitize_link})

# Programs link at a fixed position in the AddressSanitizer build. There every
# instrumented global (each string literal of the unoptimised test code among
# them) carries a descriptor of pointers, about a million pointers in a test
# program, which a position-independent executable relocates, page by page,
# at every start: a third of the 0.3 s of processor time a test program takes
# to start, and a sixth of what cpldrix and cpldrix-sim take, which every
# end-to-end case starts several times. (The ThreadSanitizer build has few
# such descriptors: it keeps the default.)
if(CPLDRIX_SANITIZE STREQUAL "address")
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

# An instrumented build is there to run the tests under its sanitizer, and a
# report needs file and line, nothing more: line tables (-g1) instead of full
# debug information, and -O1, the level the sanitizers are documented to work
# well at. Full debug information of the instrumented test code doubled the
# time of these builds, which are a good part of the test suite's.
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
endforeach()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC's flow analysis of instrumented code reports uninitialised
  # std::function members inside libstdc++'s <regex> and a truncation by the
  # deliberately bounded strncat of the storage log's path; the plain build,
  # which keeps both warnings, does not see them.
  add_compile_options(-Wno-maybe-uninitialized -Wno-stringop-truncation)
endif()
