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

# vellastra_install_user_unit(<template>)
#
# Installs a systemd user unit into share/systemd/user, where systemd looks
# for them both under /usr and under ~/.local. The unit names the installed
# executables, so @CMAKE_INSTALL_FULL_BINDIR@ in the template is filled in at
# install time, when the prefix (also one given to cmake --install --prefix)
# is known.
function(vellastra_install_user_unit template)
  get_filename_component(unit_name ${template} NAME)
  install(CODE "set(vellastra_unit_template [[${template}]])
set(vellastra_unit_name [[${unit_name}]])
set(vellastra_unit_bindir [[${CMAKE_INSTALL_BINDIR}]])")
  install(CODE [[
    set(CMAKE_INSTALL_FULL_BINDIR "${CMAKE_INSTALL_PREFIX}/${vellastra_unit_bindir}")
    file(READ "${vellastra_unit_template}" vellastra_unit)
    string(CONFIGURE "${vellastra_unit}" vellastra_unit @ONLY)
    set(vellastra_unit_path
        "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/systemd/user/${vellastra_unit_name}")
    message(STATUS "Installing: ${vellastra_unit_path}")
    file(WRITE "${vellastra_unit_path}" "${vellastra_unit}")
  ]])
endfunction()
