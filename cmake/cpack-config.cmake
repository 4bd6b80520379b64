# Read by cpack before it packs: the packages' dates (package-date.cmake),
# and for the Debian packages each component's own summary, the first line
# of its description, which CPack would otherwise replace by the project's.
include(${CMAKE_CURRENT_LIST_DIR}/package-date.cmake)
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
