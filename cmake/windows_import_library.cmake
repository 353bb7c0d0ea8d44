# Makes the import library of txfilter.dll: the DLL exports its entry points
# by their plain names (DEF), while a host compiled against txfilter.h calls
# each through its __stdcall symbol (_VwGetRtns@8). The sizes come from the
# symbols of the DLL's objects; dlltool then writes a library whose symbols
# carry them and whose imports name the plain exports. It is made in WORK
# under its own name, since dlltool names the library's members by the path
# it writes.
#
#   cmake -DDLL=txfilter.dll -DOBJECTS="a.obj|b.obj" -DDEF=txfilter.def
#         -DOUT=libtxfilter.dll.a -DNM=... -DDLLTOOL=... -DWORK=dir
#         -P windows_import_library.cmake
string(REPLACE "|" ";" objects "${OBJECTS}")
execute_process(COMMAND ${NM} --defined-only ${objects} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on the objects of ${DLL}")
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
get_filename_component(lib_name ${OUT} NAME)
file(WRITE ${WORK}/decorated.def "LIBRARY ${dll_name}\nEXPORTS\n${exports}")
execute_process(COMMAND ${DLLTOOL} --input-def decorated.def --kill-at --dllname ${dll_name}
  --output-lib ${lib_name} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} failed")
endif()
file(RENAME ${WORK}/${lib_name} ${OUT})
