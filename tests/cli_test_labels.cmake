# Read by ctest after the tests found in cli_test: gives each the label of its
# room, the name before the first '.' or '/' in snake case, so that
# `ctest -L streams` runs Streams.* and Streams/StreamsTest.*, and
# `ctest -L command_line` the CommandLine room.
foreach(test IN LISTS cli_test_TESTS)
  string(REGEX MATCH "^[A-Za-z0-9]+" room "${test}")
  string(REGEX REPLACE "([a-z0-9])([A-Z])" "\\1_\\2" label "${room}")
  string(TOLOWER "${label}" label)
  set_tests_properties("${test}" PROPERTIES LABELS "${label}")
endforeach()
