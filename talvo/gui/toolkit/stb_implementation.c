/* The stb_truetype and stb_rect_pack implementations the Windows build's
   Dear ImGui and toolkit call (on Linux they come from Debian's libstb). */
#define STB_TRUETYPE_IMPLEMENTATION
#define STB_RECT_PACK_IMPLEMENTATION
#include <stb/stb_rect_pack.h>
#include <stb/stb_truetype.h>
