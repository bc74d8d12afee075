# The bridge's Sparkplug B payloads: sparkplug_b.proto through nanopb's
# generator (Debian's nanopb with protobuf-compiler) into C, over nanopb's
# runtime for this compiler from scripts/build-nanopb.sh, and the edge node's
# payloads, topics and session, vesk_sparkplug, that the bridge's core runs.

find_program(VESK_PROTOC protoc DOC "the protobuf compiler (Debian's protobuf-compiler)")
find_program(VESK_PROTOC_GEN_NANOPB protoc-gen-nanopb DOC "nanopb's generator (Debian's nanopb)")
file(GLOB _nanopb_roots LIST_DIRECTORIES true "$ENV{VESK_CACHE}/nanopb-*" "/var/cache/vesk/nanopb-*")
list(SORT _nanopb_roots COMPARE NATURAL ORDER DESCENDING)
if(WIN32)
    set(_nanopb_arch i686-w64-mingw32)
else()
    set(_nanopb_arch host)
endif()
find_path(VESK_NANOPB_INCLUDE_DIR pb_encode.h PATHS ${_nanopb_roots} PATH_SUFFIXES include
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH DOC "nanopb's headers, from scripts/build-nanopb.sh")
get_filename_component(_nanopb_root "${VESK_NANOPB_INCLUDE_DIR}" DIRECTORY)
find_library(VESK_NANOPB_LIBRARY libprotobuf-nanopb.a PATHS ${_nanopb_root}/${_nanopb_arch}/lib
             NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
             DOC "nanopb's runtime for this compiler, from scripts/build-nanopb.sh")
if(NOT VESK_PROTOC OR NOT VESK_PROTOC_GEN_NANOPB OR NOT VESK_NANOPB_INCLUDE_DIR
   OR NOT VESK_NANOPB_LIBRARY OR NOT EXISTS "${_nanopb_root}/licenses/nanopb/copyright")
    message(FATAL_ERROR "nanopb not found: run scripts/install-deps.sh (protobuf-compiler, nanopb "
                        "and scripts/build-nanopb.sh)")
endif()
# For the package's licence notices (cmake/install.cmake).
set(VESK_NANOPB_ROOT ${_nanopb_root} PARENT_SCOPE)

set(_sparkplug_out ${CMAKE_CURRENT_BINARY_DIR}/sparkplug_pb)
add_custom_command(OUTPUT ${_sparkplug_out}/sparkplug_b.pb.c ${_sparkplug_out}/sparkplug_b.pb.h
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${_sparkplug_out}
                   COMMAND ${VESK_PROTOC} --plugin=protoc-gen-nanopb=${VESK_PROTOC_GEN_NANOPB}
                           --nanopb_out=${_sparkplug_out} sparkplug_b.proto
                   WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                   DEPENDS sparkplug_b.proto sparkplug_b.options
                   COMMENT "Generating the Sparkplug B payload's nanopb code"
                   VERBATIM)

add_library(vesk_sparkplug STATIC sparkplug.cpp ${_sparkplug_out}/sparkplug_b.pb.c)
vesk_walls(vesk_sparkplug PUBLIC tools/vesk-mqtt)
target_include_directories(vesk_sparkplug PUBLIC ${VESK_NANOPB_INCLUDE_DIR}
                           PRIVATE ${_sparkplug_out})
target_compile_definitions(vesk_sparkplug PUBLIC PB_ENABLE_MALLOC)
target_link_libraries(vesk_sparkplug PUBLIC vesk_tools_kit ${VESK_NANOPB_LIBRARY})
