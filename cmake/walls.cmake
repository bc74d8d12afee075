# This file contains vesk_walls(), which gives a target an include path that
# holds exactly the parts of the tree it may touch, so that an #include that
# reaches past its component's wall fails to compile.
#
# Sources name their headers from the repository's root ("platform/system.h",
# "tools/kit/json.h"). Instead of the root, each walled target gets a folder
# of its own in the build tree, walls/<target>, in which every part it may use
# stands as a symbolic link to the part in the tree, and nothing else does.
#
#   vesk_walls(<target> <PRIVATE|PUBLIC|INTERFACE> <part>...)
#
# A part is a path from the repository's root: a folder ("catalogue",
# "tools/kit"), one file ("platform/halspt.h"), or a glob of files
# ("platform/*.h"). The public headers (include/) are not a part: a target
# that may use them puts include/ on its path itself, as every client does.
# Called again for the same target, it adds to the target's folder.

function(vesk_walls target scope)
    if(NOT scope MATCHES "^(PRIVATE|PUBLIC|INTERFACE)$")
        message(FATAL_ERROR "vesk_walls(${target}): the second argument is the scope")
    endif()
    set(root ${PROJECT_SOURCE_DIR})
    set(view ${CMAKE_BINARY_DIR}/walls/${target})
    get_property(_seen GLOBAL PROPERTY VESK_WALLS_${target})
    if(NOT _seen)
        # Made anew at each configure, so a part taken out of the call goes.
        file(REMOVE_RECURSE ${view})
        set_property(GLOBAL PROPERTY VESK_WALLS_${target} TRUE)
    endif()
    file(MAKE_DIRECTORY ${view})
    foreach(part ${ARGN})
        if(part MATCHES "[*?]")
            file(GLOB _files RELATIVE ${root} CONFIGURE_DEPENDS ${root}/${part})
            if(NOT _files)
                message(FATAL_ERROR "vesk_walls(${target}): ${part} matches nothing")
            endif()
        elseif(EXISTS ${root}/${part})
            set(_files ${part})
        else()
            message(FATAL_ERROR "vesk_walls(${target}): ${part} is not in the tree")
        endif()
        foreach(_file ${_files})
            get_filename_component(_dir ${view}/${_file} DIRECTORY)
            file(MAKE_DIRECTORY ${_dir})
            if(NOT EXISTS ${view}/${_file})
                file(CREATE_LINK ${root}/${_file} ${view}/${_file} SYMBOLIC)
            endif()
        endforeach()
    endforeach()
    target_include_directories(${target} ${scope} ${view})
endfunction()

# What each component of the tree may touch, beside the public headers
# (include/), which vesk_component() puts on every walled target's path:
#   library   the library's logic (database/, diagnostics/) and VESK.dll
#   win32     the Win32 binding of the seam (platform/win32/)
#   host      the host binding of the seam (platform/host/), which may also
#             use the testbed's tag model that it shares with the simulator
#   testbed   the stand-ins for the maker's libraries and the simulator; the
#             maker's interface as declared, none of the library
# catalogue/ holds the data and layouts that several of them must agree on.
# Tools, the SDK and the examples use the public headers only, and the
# white-box tests the whole tree (vesk_internals, in the top CMakeLists.txt).
set(VESK_WALL_library catalogue platform/*.h database diagnostics)
set(VESK_WALL_win32 catalogue platform/*.h platform/win32)
set(VESK_WALL_host catalogue platform/*.h platform/host testbed/tagdb)
set(VESK_WALL_testbed catalogue platform/types.h platform/halspt.h platform/qfheap.h testbed)

#   vesk_component(<target> <PRIVATE|PUBLIC|INTERFACE> <component>)
#
# Puts the public headers and exactly the parts of <component> (above) on
# the target's include path.
function(vesk_component target scope component)
    if(NOT DEFINED VESK_WALL_${component})
        message(FATAL_ERROR "vesk_component(${target}): no component ${component}")
    endif()
    target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR}/include)
    vesk_walls(${target} ${scope} ${VESK_WALL_${component}})
endfunction()
