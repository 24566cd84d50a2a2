# cmake -D PROGRAM=<test program> -D FILTERS=<filter>|<filter>... -P checksuites.cmake
# A program whose suites CTest runs under several names, one --gtest_filter each: fails
# when a test matches no filter (CTest would never run it) or a filter matches no test
# (its CTest name would pass with nothing run).
string(REPLACE "|" ";" filters "${FILTERS}")
if(NOT filters)
    message(FATAL_ERROR "${PROGRAM}: no suite is registered")
endif()

# The test names --gtest_list_tests prints ("Suite." then "  Test" lines).
function(list_tests filter out)
    execute_process(COMMAND ${PROGRAM} --gtest_list_tests "--gtest_filter=${filter}"
        OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE errors)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}): ${errors}")
    endif()
    string(REPLACE "\n" ";" lines "${text}")
    set(names)
    set(suite)
    foreach(line IN LISTS lines)
        if(line MATCHES "^([^ ].*\\.)$")
            set(suite "${CMAKE_MATCH_1}")
        elseif(line MATCHES "^  ([^ ]+)")
            list(APPEND names "${suite}${CMAKE_MATCH_1}")
        endif()
    endforeach()
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

foreach(filter IN LISTS filters)
    list_tests("${filter}" matched)
    if(NOT matched)
        message(FATAL_ERROR "${PROGRAM}: no test matches ${filter}")
    endif()
endforeach()
list(JOIN filters ":" all)
list_tests("-${all}" unregistered)
if(unregistered)
    list(JOIN unregistered "\n  " unregistered)
    message(FATAL_ERROR "${PROGRAM}: tests outside every registered suite:\n  ${unregistered}")
endif()
list(LENGTH filters count)
message(STATUS "${PROGRAM}: every test is in one of ${count} registered suites")
