# Shared CMake helpers: warning flags, sanitizers and the one-library-per-folder rule.

set(ZEV_WARNINGS -Wall -Wextra -Wshadow)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 reports false -Wrestrict overlaps inside libstdc++'s string concatenation at -O3.
    list(APPEND ZEV_WARNINGS -Wno-restrict)
endif()
if(ZEV_WERROR)
    list(APPEND ZEV_WARNINGS -Werror)
endif()

if(ZEV_SANITIZE)
    # Warnings are enforced by the release build; with sanitizers g++ 12 reports impossible
    # object sizes on code it can no longer see through (false -Wstringop-overflow).
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

if(ZEV_FUZZ)
    # Every library carries fuzzer coverage; only the fuzz targets link the libFuzzer main.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# zev_add_library(<target> [DEPS ...] [SYSTEM_DEPS ...])
# Builds every .cpp of the calling folder into one static library. A folder that has no sources
# yet becomes an interface library, so later folders can already depend on it.
function(zev_add_library target)
    cmake_parse_arguments(ARG "" "" "DEPS;SYSTEM_DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(sources)
        add_library(${target} STATIC ${sources})
        target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
        target_compile_options(${target} PRIVATE ${ZEV_WARNINGS})
        target_link_libraries(${target} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM_DEPS})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
        target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_SYSTEM_DEPS})
    endif()
endfunction()

# zev_add_test_suite(<subsystem> LIBS ...)
# One GoogleTest binary per tests/<subsystem>/ folder, made of every .cpp in it.
function(zev_add_test_suite subsystem)
    cmake_parse_arguments(ARG "" "" "LIBS;ENV" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${subsystem}/*.cpp)
    if(NOT sources)
        return()
    endif()
    set(target ${subsystem}_tests)
    add_executable(${target} ${sources})
    target_compile_options(${target} PRIVATE ${ZEV_WARNINGS})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} zev_test_support GTest::gtest_main
                                            GTest::gmock Threads::Threads)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "ZEV_TEST_SUITE=${subsystem};${ARG_ENV}")
endfunction()
