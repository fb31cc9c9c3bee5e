# cmake -DOUTPUT=file.cpp -DFILES="a|b" -P embed_assets.cmake: writes the
# page's files as byte arrays and the table FindAsset looks names up in.
set(types_html "text/html; charset=utf-8")
set(types_css "text/css; charset=utf-8")
set(types_js "text/javascript; charset=utf-8")
set(types_svg "image/svg+xml")
set(code "// Made by gui/embed_assets.cmake from gui/page/; not edited by hand.\n#include \"gui/assets.h\"\n\nnamespace gui {\nnamespace {\n")
set(table "")
set(index 0)
string(REPLACE "|" ";" FILES "${FILES}")
foreach(file ${FILES})
  get_filename_component(name ${file} NAME)
  get_filename_component(extension ${file} LAST_EXT)
  string(SUBSTRING "${extension}" 1 -1 extension)
  if(NOT DEFINED types_${extension})
    message(FATAL_ERROR "no content type for ${name}")
  endif()
  file(READ ${file} bytes HEX)
  string(LENGTH "${bytes}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  string(APPEND code "const unsigned char asset${index}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${name}\", \"${types_${extension}}\", asset${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND code "const Asset kAssets[] = {\n${table}};\n}  // namespace\n\n"
  "const Asset* FindAsset(std::string_view name) {\n"
  "    for (const Asset& asset : kAssets)\n"
  "        if (name == asset.name) return &asset;\n"
  "    return nullptr;\n}\n\n}  // namespace gui\n")
file(WRITE ${OUTPUT}.new "${code}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
