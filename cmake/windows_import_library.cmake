# Makes the import library of txfilter.dll: the DLL exports its entry points
# by their plain names (DEF), while a host compiled against txfilter.h calls
# each through its __stdcall symbol (_VwGetRtns@8). The sizes come from the
# DLL's own symbols; dlltool then writes a library whose symbols carry them
# and whose imports name the plain exports.
#
#   cmake -DDLL=txfilter.dll -DDEF=txfilter.def -DOUT=libtxfilter.dll.a
#         -DNM=... -DDLLTOOL=... -DWORK=dir -P windows_import_library.cmake
execute_process(COMMAND ${NM} --defined-only ${DLL} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${DLL}")
endif()
file(STRINGS ${DEF} lines)
set(exports "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([A-Za-z_][A-Za-z0-9_]*)$")
    set(name ${CMAKE_MATCH_1})
    string(REGEX MATCHALL " T _${name}@[0-9]+\n" found "${symbols}")
    list(LENGTH found count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "${DLL}: ${name} is not one __stdcall function (found: ${found})")
    endif()
    string(REGEX REPLACE " T _([^\n]*)\n" "\\1" decorated "${found}")
    string(APPEND exports "  ${decorated}\n")
  endif()
endforeach()
get_filename_component(dll_name ${DLL} NAME)
file(WRITE ${WORK}/decorated.def "LIBRARY ${dll_name}\nEXPORTS\n${exports}")
execute_process(COMMAND ${DLLTOOL} --input-def ${WORK}/decorated.def --kill-at --dllname ${dll_name}
  --output-lib ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} failed")
endif()
