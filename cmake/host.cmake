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

# The recovery layer over the host library, for its unit tests.
add_subdirectory(${CMAKE_SOURCE_DIR}/sdk/recovery ${CMAKE_BINARY_DIR}/sdk/recovery)

find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB VESK_HOST_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/*.cpp)
add_executable(vesk_host_tests ${VESK_HOST_TEST_SOURCES})
target_link_libraries(vesk_host_tests PRIVATE vesk_host vesk_recovery GTest::gtest GTest::gtest_main)
gtest_discover_tests(vesk_host_tests DISCOVERY_TIMEOUT 60)

if(EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
    add_subdirectory(bench)
endif()
