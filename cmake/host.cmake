# Host build: the library's logic against in-process replacements of every
# platform service, for fast tests, sanitizers, benchmarks and fuzzing.

file(GLOB VESK_HOST_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/host/*.cpp)

add_library(vesk_host STATIC $<TARGET_OBJECTS:vesk_core> ${VESK_HOST_PLATFORM_SOURCES})
target_include_directories(vesk_host PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)

if(VESK_FUZZ)
    add_subdirectory(fuzz)
    return()
endif()

# The recovery layer and the portable parts of the command-line client and
# the MQTT bridge, over the host library, for the host tests.
add_subdirectory(${CMAKE_SOURCE_DIR}/sdk/recovery ${CMAKE_BINARY_DIR}/sdk/recovery)
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/vesk ${CMAKE_BINARY_DIR}/tools/vesk)
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/vesk-mqtt ${CMAKE_BINARY_DIR}/tools/vesk-mqtt)

find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB VESK_HOST_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/*.cpp)
add_executable(vesk_host_tests ${VESK_HOST_TEST_SOURCES})
target_link_libraries(vesk_host_tests PRIVATE vesk_host vesk_recovery vesk_cli_core vesk_mqtt_core
                                              vesk_testbed_tagdb GTest::gtest GTest::gtest_main)
gtest_discover_tests(vesk_host_tests DISCOVERY_TIMEOUT 60)

if(EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
    add_subdirectory(bench)
endif()
