# kv_bench_link_yardsticks(<target>): links speexdsp and libsamplerate, the yardsticks of
# ConverterYardsticks.h, into the benchmark where their packages are found, defining
# KV_HAVE_SPEEXDSP and KV_HAVE_SAMPLERATE; without them the benchmark runs alone.
function(kv_bench_link_yardsticks target)
  find_package(PkgConfig)
  foreach(yardstick speexdsp samplerate)
    string(TOUPPER ${yardstick} name)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(${name} IMPORTED_TARGET ${yardstick})
    endif()
    if(${name}_FOUND)
      target_link_libraries(${target} PRIVATE PkgConfig::${name})
      target_compile_definitions(${target} PRIVATE KV_HAVE_${name})
    else()
      message(STATUS "${yardstick} not found: ${target} runs without it")
    endif()
  endforeach()
endfunction()
