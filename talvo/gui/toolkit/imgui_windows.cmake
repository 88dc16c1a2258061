# Dear ImGui for the Windows build: the sources of Debian's package of the
# version Linux links (libimgui-dev), built as Debian builds libimgui.a. Like
# Debian's, it uses stb_truetype and stb_rect_pack from Debian's stb headers
# (libstb-dev) instead of its own copies, so both platforms rasterise the
# fonts with the same code. The library takes the name the Linux build's
# pkg-config target has, so every folder links it the same way.
quorl_debian_source(imgui_source libimgui-dev)

add_library(quorl_imgui STATIC
  ${imgui_source}/imgui.cpp ${imgui_source}/imgui_draw.cpp ${imgui_source}/imgui_tables.cpp
  ${imgui_source}/imgui_widgets.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/stb_implementation.c)
target_compile_definitions(quorl_imgui PRIVATE
  IMGUI_DISABLE_STB_RECT_PACK_IMPLEMENTATION "IMGUI_STB_RECT_PACK_FILENAME=<stb/stb_rect_pack.h>"
  IMGUI_DISABLE_STB_TRUETYPE_IMPLEMENTATION "IMGUI_STB_TRUETYPE_FILENAME=<stb/stb_truetype.h>")
target_compile_options(quorl_imgui PRIVATE -O2)
# Users include <imgui.h>, <imgui_internal.h> and <stb/...> as on Linux.
set(imgui_include ${CMAKE_CURRENT_BINARY_DIR}/imgui_include)
file(MAKE_DIRECTORY ${imgui_include})
foreach(header imgui.h imconfig.h imgui_internal.h imstb_textedit.h imstb_rectpack.h imstb_truetype.h)
  file(CREATE_LINK ${imgui_source}/${header} ${imgui_include}/${header} SYMBOLIC)
endforeach()
target_include_directories(quorl_imgui SYSTEM PUBLIC ${imgui_include} ${QUORL_WINDOWS_HEADERS})
add_library(PkgConfig::IMGUI ALIAS quorl_imgui)
