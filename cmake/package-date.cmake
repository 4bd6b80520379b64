# Read by cpack before it packs: every time stamp in the package is the time
# of the source's last commit, so that one commit always gives the same
# package bytes. SOURCE_DATE_EPOCH, where it is set, wins.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND EXISTS "${CPACK_HEXCONV_SOURCE_DIR}/.git")
  execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY "${CPACK_HEXCONV_SOURCE_DIR}"
                  OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(date)
    set(ENV{SOURCE_DATE_EPOCH} "${date}")
  endif()
endif()
