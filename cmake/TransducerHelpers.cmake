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
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} Threads::Threads PRIVATE ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS} Threads::Threads)
  endif()
endfunction()

# transducer_tests(<layer> LIBS ... [LABELS ...]) — one executable per *_test.cpp of this folder.
function(transducer_tests layer)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(base ${src} NAME_WE)
    set(exe ${layer}_${base})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} test_support GTest::gtest GTest::gmock GTest::gtest_main)
    # List values inside PROPERTIES must keep their ";" escaped, or the pairs shift.
    set(labels ${layer} ${ARG_LABELS})
    string(REPLACE ";" "\\;" labels "${labels}")
    gtest_discover_tests(${exe}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${labels}" TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()
