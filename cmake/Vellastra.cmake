# Helpers shared by every folder's CMakeLists.txt.

function(vellastra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# vellastra_library(<target> <label> DEPS <libs...> [TEST_DEPS <libs...>])
#
# Builds the folder's *.cpp files (tests and *_main.cpp excluded) into a static
# library, and the folder's *_test.cpp files into one test executable whose
# tests carry <label> in CTest.
function(vellastra_library target label)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "(_test|_main)\\.cpp$")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  vellastra_warnings(${target})
  vellastra_tests(${target}_tests ${label} ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp
                  DEPS ${target} ${ARG_TEST_DEPS})
endfunction()

# vellastra_tests(<target> <label> <glob> DEPS <libs...>)
function(vellastra_tests target label pattern)
  if(NOT VELLASTRA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${pattern})
  if(NOT tests)
    return()
  endif()
  add_executable(${target} ${tests})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  vellastra_warnings(${target})
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT 120)
endfunction()
