# This file contains the SDK package of the Windows build: what `cmake
# --install` puts under the prefix, the CMake package config that lets a
# client project find_package(Vesk) and link Vesk::vesk, the import library
# for MSVC, and the `dist` target that packs it all into
# dist/vesk-sdk-<version>.tar.gz. Included from cmake/win32.cmake.
#
#   README.md             what the archive holds, what goes onto an HMI machine
#   bin/                  what goes onto a real HMI machine: VESK.dll, vesk.exe,
#                         vesk-mqtt.exe
#   testbed/bin/          the testbed, never for a machine with the runtime:
#                         ostrel-sim.exe, HALSPT.dll, QFHEAP.dll, QFDEBUG.DLL,
#                         qfheap-report.exe
#   include/              vesk.h; vesk.hpp, the header-only C++ wrapper; vesk_recovery.h
#   lib/                  libvesk.a (mingw), vesk.lib (MSVC), vesk.def,
#                         libvesk_recovery.a (the recovery layer, mingw)
#   lib/cmake/Vesk/       VeskConfig.cmake, VeskConfigVersion.cmake
#   share/vesk/           examples (plant.csv, client/ in C, cpp/ with the
#                         wrapper, pascal/), mingw-i686.cmake, and the
#                         declarations for other languages: pascal/vesk.pas,
#                         vb6/Vesk.bas, csharp/Vesk.cs, python/vesk_ctypes.py
#   share/doc/vesk/       guide.md, testbed.md
#   share/doc/vesk/licenses/
#                         NOTICE.txt, naming the software of others that the
#                         binaries carry, and their licence texts, a folder
#                         each: winpthreads/, gcc-runtime/, with
#                         vesk-mqtt.exe mosquitto/, openssl/ and nanopb/,
#                         and with the HTTP port of vesk.exe cpp-httplib/ and
#                         uplot/

include(CMakePackageConfigHelpers)

# ---- vesk.lib for MSVC -------------------------------------------------------

# llvm-dlltool (Debian's llvm package) makes a COFF short-import library from
# the same vesk.def: -k binds the decorated __stdcall symbols MSVC refers to
# (_VeskVersion@0) to the plain exported names.
find_program(VESK_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14
             DOC "llvm-dlltool, which makes vesk.lib for MSVC clients")
set(VESK_MSVC_IMPLIB ${VESK_LIB_DIR}/vesk.lib)
if(VESK_LLVM_DLLTOOL)
    add_custom_command(OUTPUT ${VESK_MSVC_IMPLIB}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${VESK_LIB_DIR}
                       COMMAND ${VESK_LLVM_DLLTOOL} -m i386 -k
                               -d ${CMAKE_SOURCE_DIR}/database/vesk/vesk.def
                               -D VESK.dll -l ${VESK_MSVC_IMPLIB}
                       DEPENDS ${CMAKE_SOURCE_DIR}/database/vesk/vesk.def
                       COMMENT "Making the MSVC import library vesk.lib"
                       VERBATIM)
    add_custom_target(vesk_msvc_implib ALL DEPENDS ${VESK_MSVC_IMPLIB})
else()
    message(WARNING "llvm-dlltool not found (Debian package llvm): the SDK will lack vesk.lib")
endif()

# ---- what is installed ---------------------------------------------------------

set(VESK_INSTALL_BINDIR bin)
set(VESK_INSTALL_INCLUDEDIR include)
set(VESK_INSTALL_LIBDIR lib)
set(VESK_INSTALL_CMAKEDIR lib/cmake/Vesk)

install(FILES $<TARGET_FILE:vesk> DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/include/vesk.h ${CMAKE_SOURCE_DIR}/sdk/cpp/vesk.hpp
        DESTINATION include)
# The recovery layer, a static library for mingw clients.
install(FILES ${CMAKE_SOURCE_DIR}/sdk/recovery/vesk_recovery.h DESTINATION include)
install(FILES $<TARGET_FILE:vesk_recovery> DESTINATION lib)
install(FILES ${VESK_CLIENT_IMPLIB} ${CMAKE_SOURCE_DIR}/database/vesk/vesk.def DESTINATION lib)
if(VESK_LLVM_DLLTOOL)
    install(FILES ${VESK_MSVC_IMPLIB} DESTINATION lib)
endif()
# The programs beside VESK.dll in bin/, which is what goes onto a real HMI
# machine; the testbed in a folder of its own, so that nothing copied from
# bin/ brings a stand-in that would shadow the runtime's own HALSPT.dll,
# QFHEAP.dll or QFDEBUG.DLL.
set(VESK_SDK_BINARIES)
foreach(_entry vesk_cli:bin vesk_mqtt:bin ostrel_sim:testbed/bin halspt_dll:testbed/bin
               qfheap_dll:testbed/bin qfdebug:testbed/bin qfheap_report:testbed/bin)
    string(REPLACE ":" ";" _entry ${_entry})
    list(GET _entry 0 _target)
    list(GET _entry 1 _destination)
    if(TARGET ${_target})
        list(APPEND VESK_SDK_BINARIES ${_target})
        install(FILES $<TARGET_FILE:${_target}> DESTINATION ${_destination})
    endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/docs/sdk-readme.md DESTINATION . RENAME README.md)
install(FILES ${CMAKE_SOURCE_DIR}/examples/plant.csv ${CMAKE_SOURCE_DIR}/examples/vesk-mqtt.conf
        DESTINATION share/vesk/examples)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/client ${CMAKE_SOURCE_DIR}/examples/cpp
                  ${CMAKE_SOURCE_DIR}/examples/pascal
        DESTINATION share/vesk/examples)
# Declarations of VESK.dll for the other languages that clients are written in.
install(FILES ${CMAKE_SOURCE_DIR}/sdk/pascal/vesk.pas DESTINATION share/vesk/pascal)
install(FILES ${CMAKE_SOURCE_DIR}/sdk/vb6/Vesk.bas DESTINATION share/vesk/vb6)
install(FILES ${CMAKE_SOURCE_DIR}/sdk/csharp/Vesk.cs DESTINATION share/vesk/csharp)
install(FILES ${CMAKE_SOURCE_DIR}/sdk/python/vesk_ctypes.py DESTINATION share/vesk/python)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/mingw-i686.cmake DESTINATION share/vesk)
install(FILES ${CMAKE_SOURCE_DIR}/docs/guide.md DESTINATION share/doc/vesk)
install(FILES ${CMAKE_SOURCE_DIR}/testbed/README.md DESTINATION share/doc/vesk RENAME testbed.md)

# ---- licence notices of what the binaries carry -------------------------------

# Every binary is linked statically (cmake/mingw-i686.cmake) with mingw-w64's
# winpthreads and GCC's runtime libraries; vesk-mqtt.exe also with libmosquitto,
# OpenSSL and nanopb. The package carries each one's licence texts and NOTICE.txt,
# which names them. winpthreads' and GCC's come from the copyright files of
# the Debian packages that hold the libraries this toolchain links;
# libmosquitto's and OpenSSL's from the cache of scripts/build-mosquitto.sh,
# whose folder name gives their Debian versions; nanopb's from that of
# scripts/build-nanopb.sh.
set(VESK_LICENSES_DIR share/doc/vesk/licenses)

# The Debian package that holds FILE, its version and its copyright file.
function(vesk_debian_package_of file out_package out_version out_copyright)
    get_filename_component(file "${file}" ABSOLUTE)
    execute_process(COMMAND dpkg-query -S "${file}" OUTPUT_VARIABLE owner RESULT_VARIABLE status
                    ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX MATCH "^[^:, ]+" package "${owner}")
    if(NOT status EQUAL 0 OR NOT package)
        message(FATAL_ERROR "no Debian package holds ${file}, whose licence notice the SDK package "
                            "must carry")
    endif()
    execute_process(COMMAND dpkg-query -W -f=\${Version} ${package} OUTPUT_VARIABLE version
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(copyright /usr/share/doc/${package}/copyright)
    if(NOT EXISTS ${copyright})
        message(FATAL_ERROR "${copyright} is missing: the SDK package must carry it")
    endif()
    set(${out_package} ${package} PARENT_SCOPE)
    set(${out_version} ${version} PARENT_SCOPE)
    set(${out_copyright} ${copyright} PARENT_SCOPE)
endfunction()

# The libraries as the compiler finds them: winpthreads, and libstdc++ for
# GCC's runtime (libgcc's package is built from the same source and has the
# same copyright file).
foreach(_component WINPTHREADS:winpthread GCC:stdc++)
    string(REPLACE ":" ";" _component ${_component})
    list(GET _component 0 _name)
    list(GET _component 1 _library)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${_library}.a
                    OUTPUT_VARIABLE _file OUTPUT_STRIP_TRAILING_WHITESPACE)
    vesk_debian_package_of("${_file}" VESK_NOTICE_${_name}_PACKAGE VESK_NOTICE_${_name}_VERSION
                           VESK_NOTICE_${_name}_COPYRIGHT)
endforeach()
install(FILES ${VESK_NOTICE_WINPTHREADS_COPYRIGHT} DESTINATION ${VESK_LICENSES_DIR}/winpthreads)
install(FILES ${VESK_NOTICE_GCC_COPYRIGHT} DESTINATION ${VESK_LICENSES_DIR}/gcc-runtime)

# The names of the licence texts in a cache's licences folder DIR, sorted
# and joined by ", ", in OUT, for the notices.
function(vesk_notice_files dir out)
    file(GLOB _files LIST_DIRECTORIES false "${dir}/*")
    list(TRANSFORM _files REPLACE "^.*/" "")
    list(SORT _files)
    list(JOIN _files ", " _joined)
    set(${out} "${_joined}" PARENT_SCOPE)
endfunction()

set(VESK_NOTICE_MQTT "")
if(TARGET vesk_mqtt)
    get_filename_component(_root_name "${VESK_MOSQUITTO_ROOT}" NAME)
    if(NOT _root_name MATCHES "^mosquitto-(.+)-openssl-(.+)-i686-w64-mingw32$")
        message(FATAL_ERROR "${VESK_MOSQUITTO_ROOT} is not named as scripts/build-mosquitto.sh names it")
    endif()
    set(VESK_NOTICE_MOSQUITTO_VERSION ${CMAKE_MATCH_1})
    set(VESK_NOTICE_OPENSSL_VERSION ${CMAKE_MATCH_2})
    vesk_notice_files("${VESK_MOSQUITTO_ROOT}/licenses/mosquitto" VESK_NOTICE_MOSQUITTO_FILES)
    vesk_notice_files("${VESK_MOSQUITTO_ROOT}/licenses/openssl" VESK_NOTICE_OPENSSL_FILES)
    get_filename_component(_nanopb_name "${VESK_NANOPB_ROOT}" NAME)
    if(NOT _nanopb_name MATCHES "^nanopb-(.+)$")
        message(FATAL_ERROR "${VESK_NANOPB_ROOT} is not named as scripts/build-nanopb.sh names it")
    endif()
    set(VESK_NOTICE_NANOPB_VERSION ${CMAKE_MATCH_1})
    vesk_notice_files("${VESK_NANOPB_ROOT}/licenses/nanopb" VESK_NOTICE_NANOPB_FILES)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/NOTICE-mqtt.txt.in ${CMAKE_BINARY_DIR}/package/NOTICE-mqtt.txt
                   @ONLY)
    file(READ ${CMAKE_BINARY_DIR}/package/NOTICE-mqtt.txt VESK_NOTICE_MQTT)
    install(DIRECTORY ${VESK_MOSQUITTO_ROOT}/licenses/mosquitto ${VESK_MOSQUITTO_ROOT}/licenses/openssl
                      ${VESK_NANOPB_ROOT}/licenses/nanopb
            DESTINATION ${VESK_LICENSES_DIR})
endif()
# vesk.exe with `serve --http` carries cpp-httplib, from the cache of
# scripts/build-httplib.sh, whose folder name gives its Debian version, and
# uPlot from web/node_modules.
set(VESK_NOTICE_HTTP "")
if(VESK_HTTPLIB_ROOT)
    get_filename_component(_root_name "${VESK_HTTPLIB_ROOT}" NAME)
    if(NOT _root_name MATCHES "^cpp-httplib-(.+)$")
        message(FATAL_ERROR "${VESK_HTTPLIB_ROOT} is not named as scripts/build-httplib.sh names it")
    endif()
    set(VESK_NOTICE_HTTPLIB_VERSION ${CMAKE_MATCH_1})
    vesk_notice_files("${VESK_HTTPLIB_ROOT}/licenses/cpp-httplib" VESK_NOTICE_HTTPLIB_FILES)
    file(READ ${VESK_UPLOT_ROOT}/package.json _uplot_package)
    string(JSON VESK_NOTICE_UPLOT_VERSION GET "${_uplot_package}" version)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/NOTICE-http.txt.in ${CMAKE_BINARY_DIR}/package/NOTICE-http.txt
                   @ONLY)
    file(READ ${CMAKE_BINARY_DIR}/package/NOTICE-http.txt VESK_NOTICE_HTTP)
    install(DIRECTORY ${VESK_HTTPLIB_ROOT}/licenses/cpp-httplib DESTINATION ${VESK_LICENSES_DIR})
    install(FILES ${VESK_UPLOT_ROOT}/LICENSE DESTINATION ${VESK_LICENSES_DIR}/uplot)
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/NOTICE.txt.in ${CMAKE_BINARY_DIR}/package/NOTICE.txt @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/NOTICE.txt DESTINATION ${VESK_LICENSES_DIR})

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/VeskConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/VeskConfig.cmake
                              INSTALL_DESTINATION ${VESK_INSTALL_CMAKEDIR}
                              PATH_VARS VESK_INSTALL_INCLUDEDIR VESK_INSTALL_BINDIR
                                        VESK_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/VeskConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion
                                 ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/package/VeskConfig.cmake
              ${CMAKE_BINARY_DIR}/package/VeskConfigVersion.cmake
        DESTINATION ${VESK_INSTALL_CMAKEDIR})

# ---- dist/vesk-sdk-<version>.tar.gz ----------------------------------------------

set(VESK_SDK_NAME vesk-sdk-${PROJECT_VERSION})
set(VESK_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
set(VESK_DIST_STAGE ${CMAKE_BINARY_DIR}/dist-stage)
add_custom_target(dist
                  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VESK_DIST_STAGE}
                  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR}
                          --prefix ${VESK_DIST_STAGE}/${VESK_SDK_NAME}
                  COMMAND ${CMAKE_COMMAND} -E make_directory ${VESK_DIST_DIR}
                  COMMAND ${CMAKE_COMMAND} -E chdir ${VESK_DIST_STAGE}
                          ${CMAKE_COMMAND} -E tar czf ${VESK_DIST_DIR}/${VESK_SDK_NAME}.tar.gz
                          ${VESK_SDK_NAME}
                  COMMENT "Packing ${VESK_DIST_DIR}/${VESK_SDK_NAME}.tar.gz"
                  VERBATIM)
# Everything installed must be built first.
add_dependencies(dist vesk vesk_recovery ${VESK_SDK_BINARIES})
if(TARGET vesk_msvc_implib)
    add_dependencies(dist vesk_msvc_implib)
endif()

# ---- share/vesk/python/vesk-<version>-py3-none-any.whl: the Python package ----

# Built by Debian's python3 (setuptools and wheel, no network) with the
# library's version; another interpreter may come first on the PATH.
find_program(VESK_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
file(GLOB VESK_PYTHON_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/python/vesk/*)
set(VESK_WHEEL ${CMAKE_BINARY_DIR}/python-wheel/vesk-${PROJECT_VERSION}-py3-none-any.whl)
add_custom_command(OUTPUT ${VESK_WHEEL}
                   COMMAND ${VESK_SYSTEM_PYTHON} ${CMAKE_SOURCE_DIR}/python/build_wheel.py
                           ${PROJECT_VERSION} ${CMAKE_BINARY_DIR}/python-wheel
                   DEPENDS ${CMAKE_SOURCE_DIR}/python/build_wheel.py
                           ${CMAKE_SOURCE_DIR}/python/pyproject.toml
                           ${CMAKE_SOURCE_DIR}/python/README.md ${VESK_PYTHON_SOURCES}
                   COMMENT "Building the Python package's wheel"
                   VERBATIM)
add_custom_target(vesk_python_wheel ALL DEPENDS ${VESK_WHEEL})
install(FILES ${VESK_WHEEL} DESTINATION share/vesk/python)
add_dependencies(dist vesk_python_wheel)
