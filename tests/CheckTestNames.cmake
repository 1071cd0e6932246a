# Fails when a discovered test's name holds the raw bytes of its parameter: those bytes are pointers
# or padding and change from build to build, so such a test cannot be named, filtered or compared
# across runs. Give the parameter type a PrintTo (or the suite a name generator).
#   cmake -DCTEST=ctest -DTREE=build -P CheckTestNames.cmake
execute_process(COMMAND ${CTEST} --test-dir ${TREE} -N OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ctest -N failed in ${TREE}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*-byte object[^\n]*" unstable "${listing}")
if(unstable)
  list(JOIN unstable "\n" lines)
  message(FATAL_ERROR "test names with raw parameter bytes:\n${lines}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+:" all "${listing}")
list(LENGTH all count)
message(STATUS "${count} test names, none with raw parameter bytes")
