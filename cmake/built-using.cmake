# What a static program holds of the system's libraries, as a Debian
# package's Built-Using field names it: the source packages, with their
# versions, of the archives it was linked from, "gcc-12 (= 12.2.0-14),
# glibc (= 2.36-9)". Included, this defines hexconv_built_using(). Run with
# cmake -P after a program's link, it writes that list for the archives
# ARCHIVES (separated by |) to the file OUTPUT: what the program was really
# linked from, which packaging compares with the field it is about to write.
# Run with -DSTAMP=FILE before the links, it writes the archives' SHA-256 and
# that list to FILE where they differ from what it holds, so that FILE is
# newer than the programs exactly when an archive's content or the version
# dpkg gives it changed: dpkg gives an upgraded file the time it has in its
# package, which may be older than a link made before the upgrade, and a new
# version may bring the same bytes, which must be recorded again all the same.

# RESULT: the list for the archives (full paths) in the list ARCHIVES; empty
# where dpkg knows none of them.
function(hexconv_built_using result archives)
  set(sources "")
  foreach(path IN LISTS archives)
    execute_process(COMMAND dpkg-query -S "${path}" OUTPUT_VARIABLE owner ERROR_QUIET)
    if(owner MATCHES "^([^ ,]+): ")  # "libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.a"
      execute_process(COMMAND dpkg-query -W -f [[${source:Package} (= ${source:Version})]]
                              ${CMAKE_MATCH_1}
                      OUTPUT_VARIABLE source COMMAND_ERROR_IS_FATAL ANY)
      list(APPEND sources "${source}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(SORT sources)
  list(JOIN sources ", " sources)
  set(${result} "${sources}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  string(REPLACE "|" ";" archives "${ARCHIVES}")
  if(DEFINED STAMP)
    set(sums "")
    foreach(path IN LISTS archives)
      file(SHA256 "${path}" sum)
      string(APPEND sums "${sum}  ${path}\n")
    endforeach()
    hexconv_built_using(sources "${archives}")
    string(APPEND sums "${sources}\n")
    set(old "")
    if(EXISTS "${STAMP}")
      file(READ "${STAMP}" old)
    endif()
    if(NOT old STREQUAL sums)
      file(WRITE "${STAMP}" "${sums}")
    endif()
  else()
    hexconv_built_using(sources "${archives}")
    file(WRITE "${OUTPUT}" "${sources}\n")
  endif()
endif()
