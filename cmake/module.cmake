# brindle_module(NAME name ALIAS brindle::x PUBLIC_LIBS ... PRIVATE_LIBS ... TEST_LIBS ...
#                [TEST_TIMEOUT s] [TEST_RESOURCE_LOCK r] [TSAN])
# A module is libs/<dir>/{include,src,tests,fuzz}: the library is every src/*.cpp, its test suite
# every tests/*.cpp, and each fuzz/fuzz_*.cpp a fuzz target, so engineers adding files to one module
# never edit the same list.
function(brindle_module)
  cmake_parse_arguments(M "TSAN" "NAME;ALIAS;TEST_TIMEOUT" "PUBLIC_LIBS;PRIVATE_LIBS;TEST_LIBS;TEST_RESOURCE_LOCK" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_library(${M_NAME} STATIC ${sources})
  add_library(${M_ALIAS} ALIAS ${M_NAME})
  target_include_directories(${M_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${M_NAME} PUBLIC ${M_PUBLIC_LIBS} PRIVATE ${M_PRIVATE_LIBS})

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests AND BRINDLE_TESTS)
    set(tsan)
    if(M_TSAN)
      set(tsan TSAN)
    endif()
    brindle_add_test(NAME ${M_NAME}_test SOURCES ${tests}
      LIBS ${M_NAME} ${M_PRIVATE_LIBS} ${M_TEST_LIBS} brindle::test_support
      TIMEOUT ${M_TEST_TIMEOUT} RESOURCE_LOCK ${M_TEST_RESOURCE_LOCK} ${tsan})
  endif()

  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
  foreach(f IN LISTS fuzzers)
    get_filename_component(fname ${f} NAME_WE)
    brindle_add_fuzzer(NAME ${fname} SOURCES ${f} LIBS ${M_NAME} ${M_PRIVATE_LIBS})
  endforeach()
endfunction()
