# Host build: the library's logic against in-process replacements of every
# platform service, for fast tests, sanitizers, benchmarks and fuzzing.

file(GLOB VESK_HOST_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/host/*.cpp)

add_library(vesk_host STATIC $<TARGET_OBJECTS:vesk_core> ${VESK_HOST_PLATFORM_SOURCES})
# The bindings' sources see the host binding's parts; what links the
# library sees the public headers only.
vesk_component(vesk_host PRIVATE host)
target_include_directories(vesk_host PUBLIC ${CMAKE_SOURCE_DIR}/include)

# The recovery layer and the portable parts of the command-line client and
# the MQTT bridge, over the host library, for the host tests and the fuzz
# targets.
add_subdirectory(${CMAKE_SOURCE_DIR}/sdk/recovery ${CMAKE_BINARY_DIR}/sdk/recovery)
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/kit ${CMAKE_BINARY_DIR}/tools/kit)
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/vesk ${CMAKE_BINARY_DIR}/tools/vesk)
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/vesk-mqtt ${CMAKE_BINARY_DIR}/tools/vesk-mqtt)

if(VESK_FUZZ)
    add_subdirectory(fuzz)
    return()
endif()

find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB VESK_HOST_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/*.cpp)
add_executable(vesk_host_tests ${VESK_HOST_TEST_SOURCES})
target_link_libraries(vesk_host_tests PRIVATE vesk_internals vesk_host vesk_recovery vesk_cli_core
                                              vesk_mqtt_core vesk_testbed_tagdb
                                              GTest::gtest GTest::gtest_main)
# The reference tests read the header, vesk.def and the guide from the tree.
target_compile_definitions(vesk_host_tests PRIVATE VESK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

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

# The Sparkplug B payloads against an independent decoder.
add_subdirectory(${CMAKE_SOURCE_DIR}/tests/sparkplug ${CMAKE_BINARY_DIR}/tests/sparkplug)

# The walls between the components hold in this build's compile commands.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME host_walls COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/host/walls_test.py
                                 ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})

# The scripts' handling of a build folder copied along with its checkout.
add_test(NAME host_moved_cache
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/moved_cache_test.sh ${CMAKE_SOURCE_DIR})

if(EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
    add_subdirectory(bench)
endif()
