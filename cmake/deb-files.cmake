# Run by CPack on its staging folder before it packs the Debian packages: the
# Built-Using field checked against what the programs were linked from, the
# manuals and the changelogs gzipped (-n: no name or time stamp, so the
# packages repeat), the lintian overrides, and each library package's
# copyright file and changelog.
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
# One package per component, each staged in a folder of its own: the
# libraries' packages get the copyright file and changelog too, in their
# own doc folders, and the programs' package the lintian overrides.
file(GLOB components LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
file(GLOB programs_doc LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/*/share/doc/hexconv")
foreach(component IN LISTS components)
  get_filename_component(name "${component}" NAME)
  file(GLOB usr LIST_DIRECTORIES true "${component}/*")
  if(name STREQUAL "programs")
    file(MAKE_DIRECTORY "${usr}/share/lintian/overrides")
    configure_file("${CPACK_HEXCONV_LINTIAN_OVERRIDES}" "${usr}/share/lintian/overrides/hexconv"
                   COPYONLY)
  elseif(name STREQUAL "library" OR name STREQUAL "development")
    set(package "${CPACK_HEXCONV_LIBRARY_PACKAGE}")
    if(name STREQUAL "development")
      set(package libhexconv-dev)
    endif()
    if(name STREQUAL "library")
      file(MAKE_DIRECTORY "${usr}/share/lintian/overrides")
      configure_file("${CPACK_HEXCONV_LIBRARY_OVERRIDES}" "${usr}/share/lintian/overrides/${package}"
                     COPYONLY)
    endif()
    file(MAKE_DIRECTORY "${usr}/share/doc/${package}")
    configure_file("${CPACK_HEXCONV_BINARY_DIR}/copyright-library"
                   "${usr}/share/doc/${package}/copyright" COPYONLY)
    configure_file("${programs_doc}/changelog" "${usr}/share/doc/${package}/changelog" COPYONLY)
  endif()
endforeach()
file(GLOB gzipped "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/*/share/man/man[1-9]/*.[1-9]"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/*/share/doc/*/changelog")
foreach(file IN LISTS gzipped)
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
