# Helpers shared by every package: one static library per package, one test binary per package.
#
# Target names follow the folder below src/: src/Framework/Basic -> Framework_Basic,
# src/platform/sync -> platform_sync.

function(kv_add_subdirectories pattern)
  file(GLOB dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
  list(SORT dirs)
  foreach(dir ${dirs})
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      get_property(seen GLOBAL PROPERTY KV_SEEN_DIRS)
      if(NOT dir IN_LIST seen)
        set_property(GLOBAL APPEND PROPERTY KV_SEEN_DIRS ${dir})
        add_subdirectory(${dir})
      endif()
    endif()
  endforeach()
endfunction()

function(kv_target_name out dir root)
  file(RELATIVE_PATH rel ${root} ${dir})
  string(REPLACE "/" "_" name ${rel})
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# Sources default to every .cpp/.c file of the calling folder.
macro(kv_default_sources)
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    list(SORT A_SOURCES)
  endif()
endmacro()

# kv_package([NAME Framework_Sockets] [SOURCES a.cpp b.cpp] [EXCLUDE c.cpp] DEPS Framework_Basic LIBS OpenSSL::SSL)
# NAME builds a second, lower package out of some files of the folder: its SOURCES list every
# header and source it owns (scripts/check-packages reads them); the folder's own package then
# names them in EXCLUDE.
function(kv_package)
  cmake_parse_arguments(A "" "NAME" "SOURCES;EXCLUDE;DEPS;LIBS" ${ARGN})
  kv_default_sources()
  if(A_EXCLUDE)
    list(TRANSFORM A_EXCLUDE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    list(REMOVE_ITEM A_SOURCES ${A_EXCLUDE})
  endif()
  if(A_NAME)
    set(name ${A_NAME})
  else()
    kv_target_name(name ${CMAKE_CURRENT_SOURCE_DIR} ${KV_SOURCE_ROOT})
  endif()
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    # A package's files compiled a few at a time in one unit share the parse of their headers.
    # Each file names its own trace node.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ${KV_UNITY} UNITY_BUILD_BATCH_SIZE ${KV_UNITY_BATCH}
                                             UNITY_BUILD_CODE_BEFORE_INCLUDE "#undef TRACE_NODE")
    target_include_directories(${name} PUBLIC ${KV_SOURCE_ROOT})
    target_link_libraries(${name} PUBLIC ${A_DEPS} ${A_LIBS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${KV_SOURCE_ROOT})
    target_link_libraries(${name} INTERFACE ${A_DEPS} ${A_LIBS} Threads::Threads)
  endif()
endfunction()

# kv_test([SOURCES x_test.cpp] DEPS Framework_Basic [TIMEOUT 120])
# One binary per package, run as one CTest test from its own folder.
function(kv_test)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LIBS" ${ARGN})
  kv_default_sources()
  if(NOT A_SOURCES)
    return()
  endif()
  kv_target_name(name ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  add_executable(test_${name} ${A_SOURCES})
  target_include_directories(test_${name} PRIVATE ${KV_SOURCE_ROOT} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(test_${name} PRIVATE ${KV_TEST_FLAGS})
  if(KV_SANITIZE)
    # Each undefined-behaviour check in test code is a trap, not a call into the runtime with its
    # message: a sixth less to compile. The sources under test keep their messages; a trap's
    # stack is printed by ASan (SanitizerDefaults.cpp). GCC has no dynamic-type check in this mode.
    target_compile_options(test_${name} PRIVATE -fsanitize-undefined-trap-on-error)
    target_link_libraries(test_${name} PRIVATE test_support_SanitizerDefaults)
  endif()
  # Test files share gtest, gmock and the package's headers: compiled a few at a time in one
  # unit, each header is parsed and each inline function instrumented once per batch.
  set_target_properties(test_${name} PROPERTIES UNITY_BUILD ${KV_UNITY} UNITY_BUILD_BATCH_SIZE ${KV_UNITY_BATCH})
  if(KV_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # An included .cpp reads to GCC as a header: its fixtures holding file-local types warn.
    target_compile_options(test_${name} PRIVATE -Wno-subobject-linkage)
  endif()
  target_link_libraries(test_${name} PRIVATE ${A_DEPS} ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                        test_support_MissingToolFailsInCi)
  target_compile_definitions(test_${name} PRIVATE
    KV_TEST_DATA="${KV_TEST_DATA}"
    KV_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND test_${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
endfunction()

# kv_bench([SOURCES x_bench.cpp] DEPS Framework_Basic)
function(kv_bench)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  kv_default_sources()
  if(NOT A_SOURCES)
    return()
  endif()
  kv_target_name(name ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/bench)
  add_executable(bench_${name} ${A_SOURCES})
  target_include_directories(bench_${name} PRIVATE ${KV_SOURCE_ROOT})
  target_link_libraries(bench_${name} PRIVATE ${A_DEPS} ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# kv_fuzz([NAME sip_uri] [SOURCES sip_uri.cpp] DEPS SipStack_SipParser); the name defaults to the folder's.
# The fuzz build links libFuzzer; the normal build replays the checked-in corpus
# (fuzz/corpus/<name>/) under the sanitizers as a test.
function(kv_fuzz)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;LIBS" ${ARGN})
  kv_default_sources()
  if(NOT A_SOURCES)
    return()
  endif()
  if(NOT A_NAME)
    get_filename_component(A_NAME ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  endif()
  set(corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/${A_NAME})
  if(KV_FUZZ)
    add_executable(fuzz_${A_NAME} ${A_SOURCES})
    target_link_options(fuzz_${A_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(fuzz_${A_NAME} ${A_SOURCES})
    target_link_libraries(fuzz_${A_NAME} PRIVATE kv_fuzz_replay)
    add_test(NAME fuzz_${A_NAME} COMMAND fuzz_${A_NAME} ${corpus})
    set_tests_properties(fuzz_${A_NAME} PROPERTIES TIMEOUT 300)
  endif()
  target_include_directories(fuzz_${A_NAME} PRIVATE ${KV_SOURCE_ROOT})
  target_link_libraries(fuzz_${A_NAME} PRIVATE ${A_DEPS} ${A_LIBS})
endfunction()
