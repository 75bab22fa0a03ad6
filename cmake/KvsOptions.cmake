# Warnings and sanitizer flags shared by every target of the project.
add_compile_options(-Wall -Wextra)
if(KVS_WERROR)
  add_compile_options(-Werror)
  # GCC 12 reports std::string concatenations inlined at -O2 as overlapping copies (its bug
  # 105329); the warning stays visible but does not fail the build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options(-Wno-error=restrict)
  endif()
endif()

if(KVS_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KVS_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(KVS_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KVS_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# kvs_add_test(name SOURCES ... LIBS ... [LABELS ...] [NETNS] [NO_MAIN]): a GoogleTest executable
# registered with CTest. NETNS runs it in a private network namespace (scripts/netns-run.sh),
# for tests that use the protocol's fixed UDP ports. NO_MAIN: the test brings its own main().
function(kvs_add_test name)
  cmake_parse_arguments(T "NETNS;NO_MAIN" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  # A Windows build's tests run under Wine, all in the one network namespace that
  # scripts/test-windows.sh makes for its Wine server.
  if(T_NETNS AND NOT WIN32)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/netns-run.sh $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

if(KVS_BUILD_TESTS)
  if(WIN32)
    # No GoogleTest for MinGW in Debian: build it from the sources of Debian's googletest.
    set(KVS_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${KVS_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()

# kvs_include_root(target): the calling folder becomes the target's one published include
# root, under its own path ("device/device.h" for device/). The root is a folder of the build
# tree that holds a link to this module alone, so a target that does not link a module cannot
# include its headers.
function(kvs_include_root target)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(root "${PROJECT_BINARY_DIR}/include-roots/${target}")
  get_filename_component(parent "${root}/${rel}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${rel}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${root}>")
endfunction()

# kvs_strict_warnings(target): the warnings that protect byte-level code, where a silent
# narrowing or a shadowed name hurts most (the library, the firmware pages, the geometry texts).
function(kvs_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wshadow -Wconversion)
endfunction()
