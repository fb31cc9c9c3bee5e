# kestrin_windows_dll(TARGET NAME DEF): makes TARGET the DLL NAME.dll whose
# export table is exactly the .def file DEF, plain names and ordinals. The
# .def carries the __stdcall decorations; the DLL is linked with --kill-at,
# and its import library is made from the .def by dlltool -k, because the one
# the linker writes under --kill-at lacks the decorated names callers link
# against.
function(kestrin_windows_dll target name def)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name} LINK_DEPENDS ${def})
  target_sources(${target} PRIVATE ${def})
  target_link_options(${target} PRIVATE -Wl,--kill-at -Wl,--no-undefined)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} -k -d ${def} -D ${name}.dll -l $<TARGET_LINKER_FILE:${target}>
    VERBATIM)
endfunction()
