# PNG decoding from bytes.
quorl_fuzz(NAME png_decode_fuzz SOURCES png_decode_fuzz.cpp DEPS talvo_gui platform CORPUS png_decode)
