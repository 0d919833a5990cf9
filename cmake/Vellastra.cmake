# Helpers shared by every folder's CMakeLists.txt.

# Our code builds without warnings, also the cheap extra ones below; CI makes
# them errors (VELLASTRA_WERROR). Qt, Asio and GoogleTest come in as system
# headers, so their own warnings never count.
function(vellastra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wcast-qual -Wold-style-cast -Woverloaded-virtual
                                           -Wmissing-declarations)
  # g++ 12 with -O1 and the sanitizers reports false -Wmaybe-uninitialized
  # inside <regex> and <optional>; the default build still reports it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(VELLASTRA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# vellastra_source_executable(<source> <libs...>)
#
# Builds one source file into an executable named after it (name_bench.cpp
# becomes name-bench), linked with <libs>; sets `executable` to that name in
# the caller's scope.
function(vellastra_source_executable source)
  get_filename_component(name ${source} NAME_WE)
  string(REPLACE "_" "-" executable ${name})
  add_executable(${executable} ${source})
  target_link_libraries(${executable} PRIVATE ${ARGN})
  vellastra_warnings(${executable})
  set(executable ${executable} PARENT_SCOPE)
endfunction()

# vellastra_library(<target> <label> DEPS <libs...> [TEST_DEPS <libs...>]
#                   [TESTS_APART <files...>])
#
# Builds the folder's *.cpp files (tests, fuzz targets and *_main.cpp
# excluded) into a static library, the folder's *_test.cpp files into one test
# executable whose tests carry <label> in CTest, and each *_fuzz.cpp into a
# fuzz target. TESTS_APART names test files that the folder builds into
# executables of their own.
function(vellastra_library target label)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;TESTS_APART" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "(_test|_fuzz|_main)\\.cpp$")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  vellastra_warnings(${target})
  vellastra_tests(${target}_tests ${label} ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp
                  DEPS ${target} ${ARG_TEST_DEPS} EXCLUDE ${ARG_TESTS_APART})
  vellastra_fuzz_targets(${target})
  set_property(GLOBAL APPEND PROPERTY VELLASTRA_LIBRARIES ${target})
endfunction()

# vellastra_write_links(<file>)
#
# Writes what each library of vellastra_library links, and what its tests
# link, as the build has it once generated: one line per target,
# "target|folder|link;link;...", the folder relative to the source tree.
# scripts/check-architecture compares it with the layers of
# docs/architecture.md. Call it once every folder has been added.
function(vellastra_write_links file)
  get_property(libraries GLOBAL PROPERTY VELLASTRA_LIBRARIES)
  set(lines)
  foreach(library ${libraries})
    get_target_property(folder ${library} SOURCE_DIR)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
    foreach(target ${library} ${library}_tests)
      if(TARGET ${target})
        string(APPEND lines "${target}|${folder}|$<TARGET_PROPERTY:${target},LINK_LIBRARIES>\n")
      endif()
    endforeach()
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${lines}")
endfunction()

# With VELLASTRA_BUILD_FUZZ (the fuzz preset): each name_fuzz.cpp of the folder
# becomes the libFuzzer target name-fuzz, linked with <library>. Its seed
# corpus is the folder name_fuzz_seeds beside it; fuzz_targets.txt in the build
# folder lists every target with its seeds, for scripts/fuzz.
function(vellastra_fuzz_targets library)
  if(NOT VELLASTRA_BUILD_FUZZ)
    return()
  endif()
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  foreach(source ${fuzzers})
    get_filename_component(name ${source} NAME_WE)
    vellastra_source_executable(${source} ${library})
    target_link_options(${executable} PRIVATE -fsanitize=fuzzer)
    add_dependencies(vellastra_fuzz ${executable})
    file(APPEND ${PROJECT_BINARY_DIR}/fuzz_targets.txt
         "${CMAKE_CURRENT_BINARY_DIR}/${executable} ${CMAKE_CURRENT_SOURCE_DIR}/${name}_seeds\n")
  endforeach()
endfunction()

# vellastra_tests(<target> <label> <glob> DEPS <libs...> [EXCLUDE <files...>]
#                 [TIMEOUT <seconds>])
function(vellastra_tests target label pattern)
  if(NOT VELLASTRA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;EXCLUDE" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${pattern})
  foreach(apart ${ARG_EXCLUDE})
    list(REMOVE_ITEM tests ${CMAKE_CURRENT_SOURCE_DIR}/${apart})
  endforeach()
  if(NOT tests)
    return()
  endif()
  add_executable(${target} ${tests})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  vellastra_warnings(${target})
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT ${ARG_TIMEOUT})
endfunction()

# vellastra_install_configured(<template> <destination>)
#
# Installs a text file that names installed programs (a systemd unit, a
# desktop entry) into <destination> under the install prefix. The template's
# "@CMAKE_INSTALL_FULL_BINDIR@" and "@VELLASTRA_SITE_HOST@" are filled in at
# install time, when the prefix is known, also one given to
# `cmake --install --prefix` or by a package build.
function(vellastra_install_configured template destination)
  get_filename_component(name ${template} NAME)
  install(CODE "set(vellastra_template [[${template}]])
set(vellastra_configured [[${CMAKE_CURRENT_BINARY_DIR}/installed/${name}]])
set(vellastra_destination [[${destination}]])
set(vellastra_bindir [[${CMAKE_INSTALL_BINDIR}]])
set(VELLASTRA_SITE_HOST [[${VELLASTRA_SITE_HOST}]])")
  install(CODE [[
    set(CMAKE_INSTALL_FULL_BINDIR "${CMAKE_INSTALL_PREFIX}/${vellastra_bindir}")
    file(READ "${vellastra_template}" vellastra_text)
    string(CONFIGURE "${vellastra_text}" vellastra_text @ONLY)
    file(WRITE "${vellastra_configured}" "${vellastra_text}")
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${vellastra_destination}" TYPE FILE
         FILES "${vellastra_configured}")
  ]])
endfunction()
