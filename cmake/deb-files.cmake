# Run by CPack on its staging folder before it packs a Debian package: the
# Built-Using field checked against what the programs were linked from, the
# manuals and the changelog gzipped (-n: no name or time stamp, so the package
# repeats), and the lintian overrides.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
# The Built-Using field, read off the system when the build was configured,
# must name what the packed programs were linked from, as each link recorded
# it: a C library upgraded between the two would otherwise be named in the
# package but not held by its programs, or the other way round.
if(CPACK_HEXCONV_BUILT_USING)
  foreach(program IN LISTS CPACK_HEXCONV_PROGRAMS)
    set(record "${CPACK_HEXCONV_BINARY_DIR}/${program}.built-using")
    if(NOT EXISTS "${record}")
      message(FATAL_ERROR "${record} is missing: build ${program} again before packing it")
    endif()
    file(STRINGS "${record}" linked_from LIMIT_COUNT 1)
    if(NOT linked_from STREQUAL CPACK_HEXCONV_BUILT_USING)
      message(FATAL_ERROR "${program} was linked from ${linked_from}, but the package would say "
                          "Built-Using: ${CPACK_HEXCONV_BUILT_USING}. Configure and build "
                          "${CPACK_HEXCONV_BINARY_DIR} again, then pack.")
    endif()
  endforeach()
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
