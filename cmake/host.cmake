# Host build: the library's logic against in-process replacements of every
# platform service, for fast tests, sanitizers and benchmarks.

option(VESK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VESK_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
endif()

file(GLOB VESK_HOST_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/host/*.cpp)

add_library(vesk_host STATIC ${VESK_CORE_SOURCES} ${VESK_HOST_PLATFORM_SOURCES}
                             ${VESK_TAGDB_SOURCES})
target_include_directories(vesk_host PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)

find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB VESK_HOST_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/*.cpp)
add_executable(vesk_host_tests ${VESK_HOST_TEST_SOURCES})
target_link_libraries(vesk_host_tests PRIVATE vesk_host GTest::gtest GTest::gtest_main)

# A German and a French locale (decimal comma) for the tests of a client in
# a foreign locale, compiled from the sources of Debian's locales package into
# the build, which the tests find through LOCPATH.
find_program(VESK_LOCALEDEF localedef REQUIRED)
set(VESK_TEST_LOCALE_DIR ${CMAKE_BINARY_DIR}/locales)
set(_locale_files)
foreach(_locale de_DE fr_FR)
    set(_out ${VESK_TEST_LOCALE_DIR}/${_locale}.UTF-8/LC_NUMERIC)
    add_custom_command(OUTPUT ${_out}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${VESK_TEST_LOCALE_DIR}
                       COMMAND ${VESK_LOCALEDEF} -i ${_locale} -f UTF-8
                               ${VESK_TEST_LOCALE_DIR}/${_locale}.UTF-8
                       COMMENT "Compiling the locale ${_locale}.UTF-8 for the tests"
                       VERBATIM)
    list(APPEND _locale_files ${_out})
endforeach()
add_custom_target(vesk_test_locales ALL DEPENDS ${_locale_files})
add_dependencies(vesk_host_tests vesk_test_locales)

gtest_discover_tests(vesk_host_tests DISCOVERY_TIMEOUT 60
                     PROPERTIES ENVIRONMENT LOCPATH=${VESK_TEST_LOCALE_DIR})

if(EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
    add_subdirectory(bench)
endif()
