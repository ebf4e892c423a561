# Small helpers shared by the folders' CMakeLists.
#
# Libraries take every .cpp of their folder (and of the sub-folders named in SUBDIRS), so a new
# file needs no edit here. Tests: every tests/<layer>/<name>_test.cpp becomes its own executable
# <layer>_<name>_test, registered with CTest through gtest_discover_tests.

include(GoogleTest OPTIONAL)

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
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} Threads::Threads PRIVATE ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS} Threads::Threads)
  endif()
endfunction()

# transducer_tests(<layer> LIBS ... [LABELS ...]) — one executable per *_test.cpp of this folder.
function(transducer_tests layer)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(libs ${ARG_LIBS} test_support GTest::gtest GTest::gmock GTest::gtest_main)
  foreach(src IN LISTS tests)
    get_filename_component(base ${src} NAME_WE)
    set(exe ${layer}_${base})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${libs})
    # List values inside PROPERTIES must keep their ";" escaped, or the pairs shift.
    set(labels ${layer} ${ARG_LABELS})
    string(REPLACE ";" "\\;" labels "${labels}")
    gtest_discover_tests(${exe}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${labels}" TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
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
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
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
