# Read by cpack before it packs: every time stamp in the package is the
# source's date, so that the same source gives the same package bytes.
if(CPACK_HEXCONV_SOURCE_DATE)
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_HEXCONV_SOURCE_DATE}")
endif()
