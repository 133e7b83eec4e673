# Helpers shared by every folder of the project.

# ferrypic_add_library(<name> SOURCES ... [LIBS ...])
# One static library per folder; a folder with no sources yet becomes an interface library so
# that dependants can already link it.
function(ferrypic_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  if(L_SOURCES)
    add_library(${name} STATIC ${L_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_LIBS})
  endif()
endfunction()

# ferrypic_add_test(<name> SOURCES ... LIBS ... LABEL unit|concurrency|integration [TIMEOUT s])
# A GoogleTest binary beside the code. Each test case becomes one CTest test carrying LABEL, so
# that the sanitizer builds can run just the label they are meant for.
function(ferrypic_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "ferrypic_add_test(${name}) needs a LABEL")
  endif()
  if(NOT FERRYPIC_TESTS STREQUAL "all" AND NOT FERRYPIC_TESTS STREQUAL T_LABEL)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock ferrypic_test_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "FERRYPIC_SOURCE_DIR=${PROJECT_SOURCE_DIR};FERRYPIC_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
