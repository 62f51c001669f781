# The layering of the whole project: every module, every area of the engine
# and the programs, lowest first. A unit may depend only on units listed
# before it; its files may include the headers of the units it reaches through
# its dependencies and no others; and a dependency none of its files includes
# is refused (a library that only gathers others counts as used when one of
# those is). Only programs may depend on a program's library
# (`zephra_program_libraries`). Units without files yet are skipped.
#
# zephra_check_layering() runs after every target exists. The check of one
# unit runs again whenever one of its files changes; it takes milliseconds.

function(zephra_layering_members unit out)
  get_target_property(type ${unit} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${unit} INTERFACE_LINK_LIBRARIES)
    set(members "")
    foreach(link IN LISTS links)
      if(link IN_LIST zephra_layers AND TARGET ${link})
        list(APPEND members ${link})
      endif()
    endforeach()
    set(${out} "${members}" PARENT_SCOPE)
  else()
    set(${out} ${unit} PARENT_SCOPE)
  endif()
endfunction()

function(zephra_check_layering)
  set(map_text "")
  set(present "")
  foreach(unit IN LISTS zephra_layers)
    if(NOT TARGET ${unit})
      continue()
    endif()
    list(APPEND present ${unit})
    get_target_property(type ${unit} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(sources ${unit} SOURCES)
    get_target_property(folder ${unit} SOURCE_DIR)
    set(files "")
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE OUTPUT_VARIABLE full)
      if(NOT full MATCHES "^${PROJECT_SOURCE_DIR}/Sources/(.+)\\.(h|cpp)$")
        continue()
      endif()
      list(APPEND files ${full})
      if(CMAKE_MATCH_2 STREQUAL "h")
        string(APPEND map_text "${CMAKE_MATCH_1}.h=${unit}\n")
      endif()
    endforeach()
    set(files_of_${unit} "${files}")
  endforeach()
  set(map ${CMAKE_BINARY_DIR}/layering/headers.txt)
  # Written only when it changes, so that a new configure reruns no check.
  file(CONFIGURE OUTPUT ${map} CONTENT "${map_text}" @ONLY)

  set(earlier "")
  foreach(unit IN LISTS present)
    get_target_property(type ${unit} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${unit} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${unit} LINK_LIBRARIES)
    endif()
    set(reachable "")
    set(declared "")
    foreach(link IN LISTS links)
      if(NOT link IN_LIST present)
        continue()
      endif()
      if(NOT link IN_LIST earlier)
        message(FATAL_ERROR "${unit} depends on ${link}, which is not below it in zephra_layers")
      endif()
      if(link IN_LIST zephra_program_libraries AND NOT type STREQUAL "EXECUTABLE")
        message(FATAL_ERROR "${unit} depends on ${link}, the library of a program: move what ${unit} "
                            "needs of it down to a unit both depend on")
      endif()
      zephra_layering_members(${link} members)
      list(JOIN members "," member_text)
      list(APPEND declared "${link}:${member_text}")
      list(APPEND reachable ${link} ${members} ${reachable_${link}})
    endforeach()
    list(REMOVE_DUPLICATES reachable)
    set(reachable_${unit} "${reachable}")
    list(APPEND earlier ${unit})
    if(type STREQUAL "INTERFACE_LIBRARY" OR NOT files_of_${unit})
      continue()
    endif()

    list(JOIN files_of_${unit} "|" files_text)
    list(JOIN reachable "|" allowed_text)
    list(JOIN declared "|" declared_text)
    set(stamp ${CMAKE_BINARY_DIR}/layering/${unit}.checked)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DUNIT=${unit} -DMAP=${map} -DALLOWED=${allowed_text} -DDECLARED=${declared_text}
              -DFILES=${files_text} -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayering.cmake
      DEPENDS ${files_of_${unit}} ${map} ${PROJECT_SOURCE_DIR}/cmake/CheckLayering.cmake
      COMMENT "Checking the layering of ${unit}"
      VERBATIM)
    add_custom_target(${unit}_layering DEPENDS ${stamp})
    add_dependencies(${unit} ${unit}_layering)
  endforeach()
endfunction()
