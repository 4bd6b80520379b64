# Run by CPack on its staging folder before it packs a Debian package: the
# manual and the changelog gzipped (-n: no name or time stamp, so the package
# repeats), and the lintian overrides.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(GLOB_RECURSE gzipped "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man[1-9]/*.[1-9]"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/hexconv/changelog")
foreach(file IN LISTS gzipped)
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(GLOB bindir LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin")
get_filename_component(usr "${bindir}" DIRECTORY)
file(MAKE_DIRECTORY "${usr}/share/lintian/overrides")
configure_file("${CPACK_HEXCONV_LINTIAN_OVERRIDES}" "${usr}/share/lintian/overrides/hexconv" COPYONLY)
