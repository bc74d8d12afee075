# This file contains the check of VESK.dll's binary interface, run by ctest
# as a CMake script (cmake -P) on the Linux side:
#
#   - exports (objdump -p): every exported name is a plain name of the
#     fixed table below at its fixed ordinal, or an extension: a name of its
#     own at an ordinal past 50; all 49 fixed names are there; the DLL
#     exports exactly the entries of vesk.def; no name has an "@"; nothing
#     is exported by ordinal without a name;
#   - imports (objdump -p): HALSPT.dll and QFHEAP.dll are imported, by
#     ordinal only, at ordinals the platform libraries export;
#   - no mingw runtime DLL (libgcc_s, libstdc++, libwinpthread) is imported;
#   - sections (objdump -h): .qfdata is marked SHARED;
#   - the client import library libvesk.a (nm) gives each entry of vesk.def
#     its __stdcall symbol __imp__<Name>@<bytes>.
#
# Inputs: -DOBJDUMP= -DNM= -DDLL= -DDEF= -DIMPLIB=

cmake_minimum_required(VERSION 3.20)

foreach(_input OBJDUMP NM DLL DEF IMPLIB)
    if(NOT DEFINED ${_input})
        message(FATAL_ERROR "check_binaries.cmake: -D${_input}=... is required")
    endif()
endforeach()

set(_failures "")
macro(fail text)
    list(APPEND _failures "${text}")
endmacro()

# The fixed export table: every name at its ordinal.
set(_spec_exports
    VeskVersion=2 VeskInit=3 VeskShutdown=4 VeskHandleCreate=5 VeskHandleActivate=6
    VeskHandleDeactivate=7 VeskHandleDelete=8 VeskActivate=9 VeskType=10 VeskDeactivate=11
    VeskDelete=12 VeskActivateAndNotify=13 VeskReadD=14 VeskReadI=15 VeskReadR=16
    VeskReadA=17 VeskReadM=18 VeskWriteD=19 VeskWriteI=20 VeskWriteR=21 VeskWriteA=22
    VeskWriteM=23 VeskWndProc=24 VeskGetExtraLong=25 VeskSetExtraLong=26
    VeskHandleActivateAndNotify=27 VeskGetExtraInt=28 VeskSetExtraInt=29 VeskOK=30
    VeskHandleActivateAndSndNotify=31 VeskActivateAndSendNotify=32 VeskACCIDFromHPT=33
    VeskShutdownAllAssociated=34 VeskViewWriteD=35 VeskViewWriteI=36 VeskViewWriteR=37
    VeskViewWriteA=38 VeskViewWriteM=39 VeskGetTime=40 VeskGetQuality=41 DllMain=42
    VeskAckRemote=43 VeskViewAckRemote=44 VeskAlmBufAddEntry=45
    VeskHandleDeactivateNoRTagDelete=46 VeskHandleAndRTagDelete=47 VeskInit_AS=48
    VeskViewAlmBufAddEntry=49 VeskGetFieldType=50)
list(LENGTH _spec_exports _spec_count)
if(NOT _spec_count EQUAL 49)
    message(FATAL_ERROR "the fixed export table has ${_spec_count} entries, not 49")
endif()

# The names of the fixed table, to tell an extension from a fixed name that
# moved.
set(_spec_names "")
foreach(_entry IN LISTS _spec_exports)
    string(REGEX REPLACE "=.*" "" _name "${_entry}")
    list(APPEND _spec_names "${_name}")
endforeach()

# An export beyond the fixed table: a plain name that is not one of the 49,
# at an ordinal past 50, never changing what the 49 are.
function(is_extension entry out)
    set(_ok FALSE)
    if(entry MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=([0-9]+)$")
        if(CMAKE_MATCH_2 GREATER 50 AND NOT CMAKE_MATCH_1 IN_LIST _spec_names)
            set(_ok TRUE)
        endif()
    endif()
    set(${out} ${_ok} PARENT_SCOPE)
endfunction()

# The ordinals of the platform libraries (ARCHITECTURE.md).
set(_halspt_ordinals 143 124 125 429 144 145 123 126 127 128 223 137 282 139 283 140 285 426
                     575 576 437)
set(_qfheap_ordinals 35 36 33 34 28 32)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE _p RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
execute_process(COMMAND ${OBJDUMP} -h ${DLL} OUTPUT_VARIABLE _h RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -h ${DLL} failed")
endif()
string(REPLACE ";" "\\;" _p "${_p}")
string(REPLACE "\n" ";" _p_lines "${_p}")

# ---- vesk.def ----
file(STRINGS ${DEF} _def_lines)
set(_def_exports "")
foreach(_line IN LISTS _def_lines)
    if(_line MATCHES "^[ \t]*;" OR _line MATCHES "^[ \t]*(LIBRARY|EXPORTS)")
        continue()
    endif()
    if(_line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)@([0-9]+)[ \t]+@([0-9]+)[ \t]*$")
        list(APPEND _def_exports "${CMAKE_MATCH_1}=${CMAKE_MATCH_3}")
        list(APPEND _def_symbols "${CMAKE_MATCH_1}@${CMAKE_MATCH_2}")
    elseif(NOT _line MATCHES "^[ \t]*$")
        fail("vesk.def: entry not of the form <Name>@<bytes> @<ordinal>: '${_line}'")
    endif()
endforeach()
set(_extensions "")
set(_def_ordinals "")
foreach(_entry IN LISTS _def_exports)
    string(REGEX REPLACE ".*=" "" _ordinal "${_entry}")
    if(_ordinal IN_LIST _def_ordinals)
        fail("vesk.def: ordinal ${_ordinal} is given twice")
    endif()
    list(APPEND _def_ordinals ${_ordinal})
    if(_entry IN_LIST _spec_exports)
        continue()
    endif()
    is_extension("${_entry}" _is_extension)
    if(_is_extension)
        list(APPEND _extensions "${_entry}")
    else()
        fail("vesk.def: ${_entry} is neither in the fixed export table nor an extension "
             "(a name of its own at an ordinal past 50)")
    endif()
endforeach()
foreach(_entry IN LISTS _spec_exports)
    if(NOT _entry IN_LIST _def_exports)
        fail("vesk.def lacks the fixed export ${_entry}")
    endif()
endforeach()

# ---- exports ----
set(_base "")
set(_names "")
set(_addresses 0)
set(_section "")
foreach(_line IN LISTS _p_lines)
    if(_line MATCHES "Export Address Table -- Ordinal Base ([0-9]+)")
        set(_base ${CMAKE_MATCH_1})
        set(_section addresses)
        continue()
    elseif(_line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
        set(_section names)
        continue()
    elseif(_line MATCHES "^[ \t]*$")
        set(_section "")
        continue()
    endif()
    if(_section STREQUAL "addresses" AND _line MATCHES "^[ \t]*\\[ *[0-9]+\\] ")
        math(EXPR _addresses "${_addresses} + 1")
    elseif(_section STREQUAL "names" AND _line MATCHES "^[ \t]*\\[ *([0-9]+)\\] (.*)$")
        math(EXPR _ordinal "${CMAKE_MATCH_1} + ${_base}")
        string(STRIP "${CMAKE_MATCH_2}" _name)
        list(APPEND _names "${_name}=${_ordinal}")
    endif()
endforeach()
if(_base STREQUAL "")
    fail("VESK.dll has no export table")
endif()
foreach(_entry IN LISTS _names)
    if(_entry MATCHES "@")
        fail("decorated export name: ${_entry}")
    elseif(NOT _entry IN_LIST _spec_exports AND NOT _entry IN_LIST _extensions)
        fail("export ${_entry} is neither in the fixed export table (name=ordinal) "
             "nor an extension of vesk.def")
    endif()
    if(NOT _entry IN_LIST _def_exports)
        fail("export ${_entry} is not an entry of vesk.def")
    endif()
endforeach()
foreach(_entry IN LISTS _def_exports)
    if(NOT _entry IN_LIST _names)
        fail("vesk.def entry ${_entry} is not exported so")
    endif()
endforeach()
list(LENGTH _names _name_count)
if(NOT _addresses EQUAL _name_count)
    fail("${_addresses} exported entry points but ${_name_count} names: some are ordinal-only")
endif()

# ---- imports ----
foreach(_dll HALSPT QFHEAP)
    string(TOLOWER ${_dll} _lower)
    set(_in FALSE)
    set(_found FALSE)
    set(_count 0)
    foreach(_line IN LISTS _p_lines)
        if(_line MATCHES "DLL Name: (.*)$")
            string(STRIP "${CMAKE_MATCH_1}" _name)
            string(TOUPPER "${_name}" _name)
            if(_name STREQUAL "${_dll}.DLL")
                set(_in TRUE)
                set(_found TRUE)
            else()
                set(_in FALSE)
            endif()
            continue()
        endif()
        if(NOT _in)
            continue()
        endif()
        if(_line MATCHES "^[ \t]*$" AND _count GREATER 0)
            set(_in FALSE)
        elseif(_line MATCHES "^[ \t]*[0-9a-fA-F]+[ \t]+([0-9]+)[ \t]+(.*)$")
            set(_ordinal ${CMAKE_MATCH_1})
            string(STRIP "${CMAKE_MATCH_2}" _member)
            math(EXPR _count "${_count} + 1")
            if(NOT _member STREQUAL "<none>")
                fail("${_dll}.dll entry ${_ordinal} is imported by name '${_member}'")
            endif()
            if(NOT _ordinal IN_LIST _${_lower}_ordinals)
                fail("${_dll}.dll ordinal ${_ordinal} is not one the platform library exports")
            endif()
        endif()
    endforeach()
    if(NOT _found)
        fail("VESK.dll does not import ${_dll}.dll")
    else()
        message(STATUS "${_dll}.dll: ${_count} imports, all by ordinal")
    endif()
endforeach()

# ---- no mingw runtime DLLs (the runtime is linked statically) ----
foreach(_line IN LISTS _p_lines)
    if(_line MATCHES "DLL Name: (.*)$")
        string(STRIP "${CMAKE_MATCH_1}" _name)
        string(TOLOWER "${_name}" _name)
        if(_name MATCHES "^(libgcc|libstdc|libwinpthread)")
            fail("VESK.dll needs the mingw runtime DLL ${_name}, but it must be linked statically")
        endif()
    endif()
endforeach()

# ---- sections ----
if(NOT _h MATCHES "\\.qfdata[^\n]*\n[^\n]*SHARED")
    fail(".qfdata is absent or not marked SHARED (objdump -h)")
endif()

# ---- the client import library ----
execute_process(COMMAND ${NM} ${IMPLIB} OUTPUT_VARIABLE _nm RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    fail("${NM} ${IMPLIB} failed")
endif()
foreach(_symbol IN LISTS _def_symbols)
    string(REGEX REPLACE "([@.])" "\\\\\\1" _pattern "${_symbol}")
    if(NOT _nm MATCHES "[ \t]__imp__${_pattern}\n")
        fail("libvesk.a lacks __imp__${_symbol}")
    endif()
endforeach()

list(LENGTH _def_exports _def_count)
if(_failures)
    foreach(_f IN LISTS _failures)
        message(SEND_ERROR "${_f}")
    endforeach()
    message(FATAL_ERROR "VESK.dll binary interface: ${_failures}")
endif()
list(LENGTH _extensions _extension_count)
message(STATUS "VESK.dll exports ${_name_count} plain names at their ordinals "
               "(${_def_count} in vesk.def: the 49 of the fixed table and "
               "${_extension_count} extensions past 50), none decorated; "
               ".qfdata is SHARED; libvesk.a binds the __stdcall names")
