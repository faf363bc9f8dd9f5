# kv_bench_count_heap(<target> [PER_THREAD] [OPERATOR_NEW]): the benchmark counts heap blocks
# (support/HeapCount.h). The C allocator calls of the binary and its static libraries go through
# counting wrappers; OPERATOR_NEW also replaces operator new; PER_THREAD counts each thread's own
# blocks apart, else one count serves the whole program.
function(kv_bench_count_heap target)
  cmake_parse_arguments(A "PER_THREAD;OPERATOR_NEW" "" "" ${ARGN})
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/bench/support/HeapCount.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  target_link_options(${target} PRIVATE -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc -Wl,--wrap=free)
  if(A_PER_THREAD)
    target_compile_definitions(${target} PRIVATE KV_HEAP_COUNT_PER_THREAD)
  endif()
  if(A_OPERATOR_NEW)
    target_compile_definitions(${target} PRIVATE KV_HEAP_COUNT_OPERATOR_NEW)
  endif()
endfunction()
