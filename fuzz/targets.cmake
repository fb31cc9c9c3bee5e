# The fuzz targets and what each links beyond kestrin_core, for the
# libFuzzer build (fuzz/) and the regression replays (tests/fuzz) alike.
set(KESTRIN_FUZZ_TARGETS pump_fuzz scan_fuzz walk_fuzz wav_fuzz probe_fuzz chapter_times_fuzz udf_fuzz
  rip_log_fuzz chapter_names_fuzz flac_header_fuzz name_fields_fuzz disc_list_fuzz)

# The command's readers, linked from its sources as its unit tests link them.
set(KESTRIN_FUZZ_CLI_SOURCES
  rip_log_fuzz rip_log.cpp
  chapter_names_fuzz chapter_names.cpp
  name_fields_fuzz name_fields.cpp
  disc_list_fuzz disc_list.cpp)

function(kestrin_fuzz_target_deps target)
  target_link_libraries(${target} PRIVATE kestrin_core)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cli ${CMAKE_SOURCE_DIR}/platform
    ${CMAKE_SOURCE_DIR}/corvane/include)
  string(REGEX REPLACE "_replay$" "" name ${target})
  list(LENGTH KESTRIN_FUZZ_CLI_SOURCES count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    list(GET KESTRIN_FUZZ_CLI_SOURCES ${i} each)
    if(each STREQUAL name)
      math(EXPR next "${i} + 1")
      list(GET KESTRIN_FUZZ_CLI_SOURCES ${next} source)
      target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cli/${source})
    endif()
  endforeach()
  if(name STREQUAL "probe_fuzz" OR name STREQUAL "rip_log_fuzz")
    target_link_libraries(${target} PRIVATE corvane)
  endif()
  if(name STREQUAL "walk_fuzz")
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/vob/synthetic_disc.cpp)
  endif()
  if(name STREQUAL "flac_header_fuzz")
    # The reader sits among the command's --skip-existing checks, which
    # stand on the rest of the command.
    target_link_libraries(${target} PRIVATE kestrin_fuzz_cli)
  endif()
  target_compile_definitions(${target} PRIVATE KESTRIN_FUZZ_DISC="${KESTRIN_DISC_ROOT}/ntsc43"
    KESTRIN_FUZZ_DISC_ROOT="${KESTRIN_DISC_ROOT}")
endfunction()

# The command's sources but its main, for a reader that needs the rest.
if(NOT TARGET kestrin_fuzz_cli AND TARGET kestrin_cli)
  get_target_property(cli_sources kestrin_cli SOURCES)
  list(REMOVE_ITEM cli_sources main.cpp)
  list(TRANSFORM cli_sources PREPEND ${CMAKE_SOURCE_DIR}/cli/)
  add_library(kestrin_fuzz_cli STATIC EXCLUDE_FROM_ALL ${cli_sources})
  find_package(CLI11 REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  target_include_directories(kestrin_fuzz_cli PRIVATE ${CMAKE_SOURCE_DIR}/corvane/include ${CMAKE_SOURCE_DIR}/platform)
  target_compile_definitions(kestrin_fuzz_cli PRIVATE KESTRIN_CLI_VERSION="${PROJECT_VERSION}")
  target_link_libraries(kestrin_fuzz_cli PUBLIC kestrin_core CLI11::CLI11 nlohmann_json::nlohmann_json Threads::Threads)
endif()
