# libpng and zlib for the Windows build, from Debian's source packages of the
# versions Linux links (libpng-dev, zlib1g-dev), built as plain static
# libraries with libpng's stock configuration. The library takes the name of
# the Linux build's PNG target.
quorl_debian_source(zlib_source zlib1g-dev)
add_library(quorl_zlib STATIC
  ${zlib_source}/adler32.c ${zlib_source}/compress.c ${zlib_source}/crc32.c ${zlib_source}/deflate.c
  ${zlib_source}/infback.c ${zlib_source}/inffast.c ${zlib_source}/inflate.c ${zlib_source}/inftrees.c
  ${zlib_source}/trees.c ${zlib_source}/uncompr.c ${zlib_source}/zutil.c)
target_include_directories(quorl_zlib SYSTEM PUBLIC ${zlib_source})
target_compile_options(quorl_zlib PRIVATE -O2)

quorl_debian_source(png_source libpng-dev)
set(png_include ${CMAKE_CURRENT_BINARY_DIR}/png_include)
file(MAKE_DIRECTORY ${png_include})
configure_file(${png_source}/scripts/pnglibconf.h.prebuilt ${png_include}/pnglibconf.h COPYONLY)
foreach(header png.h pngconf.h)
  file(CREATE_LINK ${png_source}/${header} ${png_include}/${header} SYMBOLIC)
endforeach()
set(png_sources)
foreach(name png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans pngwio pngwrite
             pngwtran pngwutil)
  list(APPEND png_sources ${png_source}/${name}.c)
endforeach()
add_library(quorl_png STATIC ${png_sources})
target_include_directories(quorl_png SYSTEM PUBLIC ${png_include})
target_link_libraries(quorl_png PUBLIC quorl_zlib)
target_compile_options(quorl_png PRIVATE -O2)
add_library(PNG::PNG ALIAS quorl_png)
