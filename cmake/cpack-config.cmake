# Read by cpack before it packs: the packages' dates (package-date.cmake);
# for the Debian packages each component's own summary, the first line of
# its description, which CPack would otherwise replace by the project's; and
# each zip's files in a folder of the programs' zip's name, so that both zips
# unpack into one.
include(${CMAKE_CURRENT_LIST_DIR}/package-date.cmake)
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
