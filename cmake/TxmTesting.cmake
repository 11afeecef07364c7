# txm_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>])
#
# Builds a GoogleTest program and registers each of its cases as a CTest test
# that runs in its own sandbox root (the launcher stands in front of every
# discovered test, also for the listing run).
function(txm_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} txm_test_support GTest::gmock)
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR "${TXM_SANDBOX_RUN};--")
  add_dependencies(${name} txm_sandbox_helpers)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS ${name})
endfunction()
