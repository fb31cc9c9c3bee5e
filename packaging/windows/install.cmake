# The Windows install layout, which scripts/windows.sh package installs into
# a staging folder and then ships (stripped, with the debug information
# beside): bin\ the command and the two DLLs, lib\ their import libraries,
# include\ the same headers as on Linux, docs\, examples\c\ and LICENSE.txt.
install(TARGETS kestrin corvane kestrin_cli
  RUNTIME DESTINATION bin
  ARCHIVE DESTINATION lib)
install(FILES ${KESTRIN_PUBLIC_HEADERS_KESTRIN} DESTINATION include/kestrin)
install(FILES ${KESTRIN_PUBLIC_HEADERS_CORVANE} DESTINATION include/corvane)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION docs)
install(FILES ${CMAKE_SOURCE_DIR}/examples/c/rip_example.c DESTINATION examples/c)

# The run-time loading example is the one docs/windows.md shows.
file(READ ${CMAKE_SOURCE_DIR}/docs/windows.md windows_page)
string(FIND "${windows_page}" "<!-- example: load_library.c -->\n```c\n" example_start)
if(example_start LESS 0)
  message(FATAL_ERROR "docs/windows.md shows no load_library.c example")
endif()
string(LENGTH "<!-- example: load_library.c -->\n```c\n" marker_length)
math(EXPR example_start "${example_start} + ${marker_length}")
string(SUBSTRING "${windows_page}" ${example_start} -1 example)
string(FIND "${example}" "\n```" example_end)
string(SUBSTRING "${example}" 0 ${example_end} example)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/windows/load_library.c "${example}\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/windows/load_library.c DESTINATION examples/c)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/windows.md
  ${CMAKE_SOURCE_DIR}/LICENSE)

# Windows' own line ends for the licence, so that Notepad shows it.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
string(REPLACE "\n" "\r\n" license "${license}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/windows/LICENSE.txt "${license}")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/windows/LICENSE.txt DESTINATION .)

# The installer's PATH editor: in the installer and its uninstaller only.
add_executable(user_path WIN32 ${CMAKE_CURRENT_SOURCE_DIR}/windows/user_path.c)
target_compile_definitions(user_path PRIVATE _WIN32_WINNT=0x0600)
target_link_options(user_path PRIVATE -municode)
kestrin_windows_resources(user_path "Kestrin installer's PATH editor")
