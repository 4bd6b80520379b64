# Read by cpack before it packs: every time stamp in the package is the time
# of the source's last commit, so that one commit always gives the same
# package bytes; a source without its history (a git archive export) gives
# the date of the changelog's newest entry. SOURCE_DATE_EPOCH, where it is
# set, wins.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
if(EXISTS "${CPACK_HEXCONV_SOURCE_DIR}/.git")
  execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY "${CPACK_HEXCONV_SOURCE_DIR}"
                  OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(date)
    set(ENV{SOURCE_DATE_EPOCH} "${date}")
    return()
  endif()
endif()

# The newest entry's trailer, " -- NAME <MAIL>  Mon, 14 Dec 2026 00:00:00 +0000",
# turned into seconds since 1970 (days from the civil date, as in Howard
# Hinnant's days_from_civil, with March as the first month of the year).
set(changelog "${CPACK_HEXCONV_SOURCE_DIR}/doc/changelog.in")
file(STRINGS "${changelog}" trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT trailer MATCHES
   " ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+])([0-9][0-9])([0-9][0-9])$")
  message(FATAL_ERROR "No date in the newest entry of ${changelog}: '${trailer}'")
endif()
set(day ${CMAKE_MATCH_1})
set(month_name ${CMAKE_MATCH_2})
set(year ${CMAKE_MATCH_3})
set(seconds "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
set(offset "${CMAKE_MATCH_7}(${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${month_name} month)
if(month LESS 0)
  message(FATAL_ERROR "No month '${month_name}' in ${changelog}")
endif()
math(EXPR month "(${month} + 10) % 12")  # March 0 ... February 11
math(EXPR year "${year} - ${month} / 10")  # January and February end the year before
math(EXPR era_year "${year} % 400")
math(EXPR days "${year} / 400 * 146097 + ${era_year} * 365 + ${era_year} / 4 - ${era_year} / 100
                + (153 * ${month} + 2) / 5 + ${day} - 1 - 719468")
math(EXPR date "${days} * 86400 + ${seconds} - ${offset}")
set(ENV{SOURCE_DATE_EPOCH} "${date}")
