# Small helpers shared by the folders' CMakeLists.
#
# Libraries take every .cpp of their folder (and of the sub-folders named in SUBDIRS), so a new
# file needs no edit here. Tests: every tests/<layer>/<name>_test.cpp becomes its own executable
# <layer>_<name>_test, registered with CTest through gtest_discover_tests; with
# TRANSDUCER_TEST_BUNDLES (CI) every folder's test files make one executable <layer>_tests instead.

include(GoogleTest OPTIONAL)

# transducer_tree_includes(<target> <PUBLIC|PRIVATE|INTERFACE>) — the tree's top as the quoted
# include path (-iquote), never an angled one (-I): "links/link_base.h" is found from anywhere,
# <links/link_base.h> is not, so a header of the tree is named one way only and the compiler's
# dependency output shows each by its place in the tree (scripts/check-layers.sh reads it).
function(transducer_tree_includes target scope)
  target_compile_options(${target} ${scope} "-iquote${PROJECT_SOURCE_DIR}")
endfunction()

# transducer_library(<name> [RECURSE] [EXCLUDE <subdir>...] [EXCLUDE_FILES <file>...] [PUBLIC_LIBS ...]
#                    [LIBS ...])
# A folder with no source yet gives an interface library, so later layers can link it already.
function(transducer_library name)
  cmake_parse_arguments(ARG "RECURSE" "" "EXCLUDE;EXCLUDE_FILES;LIBS;PUBLIC_LIBS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
  endforeach()
  foreach(ex IN LISTS ARG_EXCLUDE_FILES)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    transducer_tree_includes(${name} PUBLIC)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} Threads::Threads PRIVATE ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    transducer_tree_includes(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS} Threads::Threads)
  endif()
endfunction()

# transducer_tests(<layer> LIBS ... [LABELS ...] [ALONE <name>...]) — the test programs of this
# folder: one executable <layer>_<name>_test per <name>_test.cpp, or, with TRANSDUCER_TEST_BUNDLES,
# one executable <layer>_tests of every *_test.cpp of the folder (its sources compiled in unity
# batches when CMAKE_UNITY_BUILD is on, one program linked). CTest sees the same tests either way:
# one entry per gtest case, named by the case, each run in a process of its own with the same
# labels, time-out and environment. A folder's CMakeLists reaches the program of one test file
# through transducer_test_target. The files named by ALONE (<name>_test) stay programs of their own
# in a bundled build too: for a file that sets something for its whole process (a sanitizer's
# default options), which must not reach the folder's other tests.
function(transducer_tests layer)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;ALONE" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(libs ${ARG_LIBS} test_support GTest::gtest GTest::gmock GTest::gtest_main)
  # List values inside PROPERTIES must keep their ";" escaped, or the pairs shift.
  set(labels ${layer} ${ARG_LABELS})
  string(REPLACE ";" "\\;" labels "${labels}")
  set(exes "")
  if(TRANSDUCER_TEST_BUNDLES)
    set(bundled ${tests})
    foreach(name IN LISTS ARG_ALONE)
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
      if(NOT EXISTS ${src})
        message(FATAL_ERROR "transducer_tests: ALONE names ${name}, but there is no ${src}")
      endif()
      list(REMOVE_ITEM bundled ${src})
      add_executable(${layer}_${name} ${src})
      list(APPEND exes ${layer}_${name})
    endforeach()
    if(bundled)
      set(exe ${layer}_tests)
      add_executable(${exe} ${bundled})
      list(APPEND exes ${exe})
    endif()
    set_property(DIRECTORY PROPERTY TRANSDUCER_ALONE_TESTS ${ARG_ALONE})
  else()
    foreach(src IN LISTS tests)
      get_filename_component(base ${src} NAME_WE)
      set(exe ${layer}_${base})
      add_executable(${exe} ${src})
      list(APPEND exes ${exe})
    endforeach()
  endif()
  foreach(exe IN LISTS exes)
    target_link_libraries(${exe} PRIVATE ${libs})
    gtest_discover_tests(${exe}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${labels}" TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()

# transducer_test_target(<out-var> <layer> <name>) — the executable that the test file
# tests/<layer>/<name>.cpp is built into (<layer>_<name>, or <layer>_tests with
# TRANSDUCER_TEST_BUNDLES), for a folder's extra libraries, definitions and dependencies of one
# file. In a bundle they apply to the whole folder's program, so a definition must be one no other
# test file of the folder reads.
function(transducer_test_target out layer name)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
    message(FATAL_ERROR "transducer_test_target: no ${name}.cpp in ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  get_property(alone DIRECTORY PROPERTY TRANSDUCER_ALONE_TESTS)
  if(TRANSDUCER_TEST_BUNDLES AND NOT name IN_LIST alone)
    set(${out} ${layer}_tests PARENT_SCOPE)
  else()
    set(${out} ${layer}_${name} PARENT_SCOPE)
  endif()
endfunction()

# transducer_test_source_alone(<name>...) — with TRANSDUCER_TEST_BUNDLES, the test files
# tests/<layer>/<name>.cpp are compiled alone rather than in the folder's unity batches: for a file
# whose headers cannot share a translation unit with another test file's.
function(transducer_test_source_alone)
  if(TRANSDUCER_TEST_BUNDLES)
    foreach(name IN LISTS ARGN)
      set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
  endif()
endfunction()

# transducer_program(<name> [SOURCES ...] [LIBS ...])
# One program of the suite: executable <name> (as the user starts it, e.g. Transducer), built into
# bin/ of the build tree and installed into bin/ of the prefix. SOURCES defaults to every .cpp and
# .qrc of the calling folder and its sub-folders.
function(transducer_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(srcs ${ARG_SOURCES})
  if(NOT srcs)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  endif()
  add_executable(${name} ${srcs})
  transducer_tree_includes(${name} PRIVATE)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TRANSDUCER_BIN_DIR})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set_property(GLOBAL APPEND PROPERTY TRANSDUCER_INSTALLED_TARGETS ${name})
endfunction()

# transducer_install_shared(<target> [install arguments...]) — a shared library of the suite (libostrel.so): built into
# lib/ of the build tree (CMAKE_LIBRARY_OUTPUT_DIRECTORY) and installed into lib/ of the prefix,
# where the programs' run path ($ORIGIN/../lib) finds it.
function(transducer_install_shared target)
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY TRANSDUCER_INSTALLED_TARGETS ${target})
endfunction()

# transducer_write_install_list(<file>) — writes, one a line, the paths (relative to the install
# prefix) of every program and shared library registered above. Called once, after every folder.
function(transducer_write_install_list file)
  get_property(targets GLOBAL PROPERTY TRANSDUCER_INSTALLED_TARGETS)
  set(lines "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      string(APPEND lines "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${t}>\n")
    else()
      # The library, its soname link and the name a linker looks for.
      foreach(name TARGET_FILE_NAME TARGET_SONAME_FILE_NAME TARGET_LINKER_FILE_NAME)
        string(APPEND lines "${CMAKE_INSTALL_LIBDIR}/$<${name}:${t}>\n")
      endforeach()
    endif()
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${lines}")
endfunction()
