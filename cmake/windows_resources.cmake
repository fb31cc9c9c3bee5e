# What Windows shows of the three binaries (Explorer's Details tab, the
# installer's Add/Remove Programs entry), and the command's manifest.
#
# kestrin_windows_resources(TARGET DESCRIPTION [MANIFEST FILE] [ICON]): links
# a VERSIONINFO resource into TARGET, its version PROJECT_VERSION; MANIFEST
# adds FILE as the program's manifest (resource 1 of type 24), ICON the
# project's icon (the first, so Explorer and Add/Remove Programs show it).
# The PE headers ask for Windows Vista (6.0), which the imports need, and
# carry a build id beside the debug link; a program is also marked
# terminal-server aware.
set(KESTRIN_PRODUCT "Kestrin")
# The year of the build (SOURCE_DATE_EPOCH's, when set).
string(TIMESTAMP KESTRIN_COPYRIGHT_YEAR "%Y" UTC)
set(KESTRIN_COPYRIGHT "Copyright (C) ${KESTRIN_COPYRIGHT_YEAR} ${KESTRIN_VENDOR}. GNU General Public License version 2.")
set(KESTRIN_ICON ${CMAKE_SOURCE_DIR}/packaging/windows/kestrin.ico)
# Windows versions have four numbers.
set(KESTRIN_VERSION4 ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
if(PROJECT_VERSION_TWEAK)
  set(KESTRIN_VERSION4 ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${PROJECT_VERSION_TWEAK})
endif()

function(kestrin_windows_resources target description)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "ICON" "MANIFEST" "")
  get_target_property(type ${target} TYPE)
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(KESTRIN_RC_FILETYPE VFT_APP)
    set(KESTRIN_RC_FILE_NAME ${output_name}.exe)
  else()
    set(KESTRIN_RC_FILETYPE VFT_DLL)
    set(KESTRIN_RC_FILE_NAME ${output_name}.dll)
  endif()
  set(KESTRIN_RC_INTERNAL_NAME ${output_name})
  set(KESTRIN_RC_DESCRIPTION "${description}")
  string(REPLACE "." "," KESTRIN_RC_VERSION ${KESTRIN_VERSION4})
  set(KESTRIN_RC_MANIFEST "")
  if(ARG_MANIFEST)
    set(KESTRIN_RC_MANIFEST "1 24 \"${ARG_MANIFEST}\"")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_MANIFEST})
  endif()
  set(KESTRIN_RC_ICON "")
  if(ARG_ICON)
    set(KESTRIN_RC_ICON "1 ICON \"${KESTRIN_ICON}\"")
  endif()
  target_link_options(${target} PRIVATE -Wl,--major-os-version,6 -Wl,--minor-os-version,0
    -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,0 -Wl,--build-id)
  if(type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE -Wl,--tsaware)
  endif()
  set(rc ${CMAKE_BINARY_DIR}/resources/${KESTRIN_RC_FILE_NAME}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  # A target of its own: the C and C++ options of the directory and of
  # TARGET (warnings, forced includes) mean nothing to windres.
  add_library(${target}_resources OBJECT ${rc})
  set_target_properties(${target}_resources PROPERTIES COMPILE_OPTIONS "" COMPILE_DEFINITIONS "")
  set(depends ${ARG_MANIFEST})
  if(ARG_ICON)
    list(APPEND depends ${KESTRIN_ICON})
  endif()
  if(depends)
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${depends}")
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_resources>)
  add_dependencies(${target} ${target}_resources)
endfunction()

# The installer's names and version, for makensis and the zip.
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/defines.nsh.in ${CMAKE_BINARY_DIR}/package/defines.nsh @ONLY)
