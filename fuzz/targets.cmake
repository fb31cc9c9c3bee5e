# The fuzz targets and what each links beyond kestrin_core, for the
# libFuzzer build (fuzz/) and the regression replays (tests/fuzz) alike.
set(KESTRIN_FUZZ_TARGETS pump_fuzz scan_fuzz walk_fuzz wav_fuzz probe_fuzz chapter_times_fuzz udf_fuzz
  rip_log_fuzz chapter_names_fuzz flac_header_fuzz name_fields_fuzz disc_list_fuzz)

function(kestrin_fuzz_target_deps target)
  target_link_libraries(${target} PRIVATE kestrin_core)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform
    ${CMAKE_SOURCE_DIR}/corvane/include)
  string(REGEX REPLACE "_replay$" "" name ${target})
  # The workflow's readers, linked as its users link them.
  if(name MATCHES "^(rip_log|chapter_names|name_fields|disc_list)_fuzz$")
    target_link_libraries(${target} PRIVATE kestrin_workflow)
  endif()
  if(name MATCHES "^(probe|rip_log|flac_header)_fuzz$")
    target_link_libraries(${target} PRIVATE corvane)
  endif()
  if(name STREQUAL "walk_fuzz")
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/vob/synthetic_disc.cpp)
  endif()
  target_compile_definitions(${target} PRIVATE KESTRIN_FUZZ_DISC="${KESTRIN_DISC_ROOT}/ntsc43"
    KESTRIN_FUZZ_DISC_ROOT="${KESTRIN_DISC_ROOT}")
endfunction()
