# Windows build: VESK.dll (i686, mingw-w64) with the Win32 binding of the
# platform seam, the testbed DLLs and programs, and the tests, which ctest
# runs under Wine. Included from the top CMakeLists.txt when WIN32.

# Every runtime binary (VESK.dll, the testbed DLLs and programs, the tests)
# goes to one directory, so that each finds the others by the ordinary DLL
# search order, under Wine as on Windows. Import libraries go to lib/.
set(VESK_RUNTIME_DIR ${CMAKE_BINARY_DIR}/bin)
set(VESK_LIB_DIR ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${VESK_RUNTIME_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${VESK_RUNTIME_DIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${VESK_LIB_DIR})

# ---- Wine ------------------------------------------------------------------

# ctest runs every test executable through the runner, in a prefix of this
# build's own (created on first use; the runner serialises its creation).
set(VESK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(VESK_WINE_RUN ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VESK_WINE_RUN} ${VESK_WINEPREFIX})

# Builds the prefix as part of the build, so the first tests do not wait on
# it (and `cmake --build` alone leaves a ready prefix for running by hand).
add_custom_command(OUTPUT ${VESK_WINEPREFIX}/.vesk-prefix-ready
                   COMMAND ${VESK_WINE_RUN} ${VESK_WINEPREFIX} --init
                   DEPENDS ${VESK_WINE_RUN}
                   COMMENT "Creating the Wine prefix ${VESK_WINEPREFIX}"
                   VERBATIM)
add_custom_target(vesk_wineprefix ALL DEPENDS ${VESK_WINEPREFIX}/.vesk-prefix-ready)

# ---- import libraries of the closed platform ------------------------------

# HALSPT.dll and QFHEAP.dll are imported by ordinal only: import libraries
# made by dlltool from .def files whose entries are all NONAME.
function(vesk_ordinal_import_library target def)
    get_filename_component(_name ${def} NAME_WE)
    set(_out ${VESK_LIB_DIR}/lib${_name}.a)
    add_custom_command(OUTPUT ${_out}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${VESK_LIB_DIR}
                       COMMAND ${CMAKE_DLLTOOL} -m i386 -d ${def} -l ${_out}
                       DEPENDS ${def}
                       COMMENT "Making the ordinal import library lib${_name}.a"
                       VERBATIM)
    add_custom_target(${target}_file DEPENDS ${_out})
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${_out})
    add_dependencies(${target} ${target}_file)
endfunction()

if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL i686-w64-mingw32-dlltool REQUIRED)
endif()
if(NOT CMAKE_OBJDUMP)
    find_program(CMAKE_OBJDUMP i686-w64-mingw32-objdump REQUIRED)
endif()

vesk_ordinal_import_library(vesk_halspt_imports ${CMAKE_SOURCE_DIR}/platform/win32/halspt.def)
vesk_ordinal_import_library(vesk_qfheap_imports ${CMAKE_SOURCE_DIR}/platform/win32/qfheap.def)

# ---- VESK.dll ----------------------------------------------------------------

file(GLOB VESK_WIN32_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/win32/*.cpp)

add_library(vesk SHARED $<TARGET_OBJECTS:vesk_core> ${VESK_WIN32_PLATFORM_SOURCES}
                        ${CMAKE_SOURCE_DIR}/database/vesk/vesk.rc
                        ${CMAKE_SOURCE_DIR}/database/vesk/vesk.def)
# VESK.dll exactly, no "lib" prefix.
set_target_properties(vesk PROPERTIES
    OUTPUT_NAME VESK
    PREFIX ""
    SUFFIX ".dll"
    # The linker's own import library (from --out-implib, which CMake always
    # passes) names every function undecorated, like the export table after
    # --kill-at, so a C client's __stdcall references (_VeskVersion@0) would
    # not resolve against it. It is kept out of the way; clients link
    # lib/libvesk.a, made below.
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/linker-implib)
vesk_component(vesk PRIVATE win32)
# Exports come from vesk.def only, each under its plain name: --kill-at
# drops the __stdcall "@N" of every .def entry from the exported name.
target_link_options(vesk PRIVATE -Wl,--kill-at -Wl,--no-undefined)
target_link_libraries(vesk PRIVATE vesk_halspt_imports vesk_qfheap_imports
                                   user32 gdi32 advapi32)

# The import library for clients, lib/libvesk.a: made by dlltool -k from
# vesk.def, so it holds the decorated symbols the compiler refers to
# (_VeskVersion@0, __imp__VeskVersion@0) bound to the plain exported names.
set(VESK_CLIENT_IMPLIB ${VESK_LIB_DIR}/libvesk.a)
add_custom_command(TARGET vesk POST_BUILD
                   COMMAND ${CMAKE_DLLTOOL} -m i386 -k
                           -d ${CMAKE_SOURCE_DIR}/database/vesk/vesk.def
                           -D VESK.dll -l ${VESK_CLIENT_IMPLIB}
                   BYPRODUCTS ${VESK_CLIENT_IMPLIB}
                   COMMENT "Making the client import library libvesk.a"
                   VERBATIM)

# What a client program links: the header and libvesk.a.
add_library(vesk_client INTERFACE)
target_include_directories(vesk_client INTERFACE ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(vesk_client INTERFACE ${VESK_CLIENT_IMPLIB})
add_dependencies(vesk_client vesk)

# The recovery layer, a static library beside the DLL.
add_subdirectory(${CMAKE_SOURCE_DIR}/sdk/recovery ${CMAKE_BINARY_DIR}/sdk/recovery)

# ---- GoogleTest, built with this toolchain ----------------------------------

set(VESK_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources (Debian package googletest) to build with mingw-w64")
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${VESK_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# ---- the testbed and the tests ---------------------------------------------

add_subdirectory(${CMAKE_SOURCE_DIR}/testbed/qfdebug ${CMAKE_BINARY_DIR}/testbed/qfdebug)
if(EXISTS ${CMAKE_SOURCE_DIR}/testbed/CMakeLists.txt)
    add_subdirectory(${CMAKE_SOURCE_DIR}/testbed ${CMAKE_BINARY_DIR}/testbed)
endif()

# ---- the programs: the command-line client and the MQTT bridge ---------------

add_subdirectory(${CMAKE_SOURCE_DIR}/tools/vesk ${CMAKE_BINARY_DIR}/tools/vesk)
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/vesk-mqtt ${CMAKE_BINARY_DIR}/tools/vesk-mqtt)

# ---- the tests of all of it, and the SDK package ------------------------------

if(EXISTS ${CMAKE_SOURCE_DIR}/tests/win32/CMakeLists.txt)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tests/win32 ${CMAKE_BINARY_DIR}/tests/win32)
endif()
include(${CMAKE_SOURCE_DIR}/cmake/install.cmake OPTIONAL)
