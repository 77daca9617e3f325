# Fails when a test name, as `ctest -N` lists it, would differ between two builds of the same tree
# or does not say which case it is: a printed parameter value (GoogleTest prints a struct as its
# memory, addresses included) or a bare case number where a name generator is missing.
# Run as: cmake -DCTEST=<ctest> -DBUILD_DIR=<build tree> -P check_test_names.cmake
execute_process(COMMAND "${CTEST}" --test-dir "${BUILD_DIR}" -N
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N failed (${status}):\n${errors}")
endif()

string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*" entries "${listing}")
set(count 0)
set(bad "")
foreach(entry IN LISTS entries)
  math(EXPR count "${count} + 1")
  string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${entry}")
  if(name MATCHES "#|GetParam|TypeParam|byte object" OR name MATCHES "/[0-9]+$")
    string(APPEND bad "  ${name}\n")
  endif()
endforeach()

if(count EQUAL 0)
  message(FATAL_ERROR "ctest -N listed no tests in ${BUILD_DIR}")
endif()
if(bad)
  message(FATAL_ERROR "Test names that carry a printed value or only a case number "
                      "(give the INSTANTIATE_TEST_SUITE_P a name generator, and gtest_discover_tests "
                      "NO_PRETTY_VALUES):\n${bad}")
endif()
message(STATUS "${count} test names, all stable")
