# Fails when a file of one unit (a module, or an area of the engine) includes
# a header of a unit it does not depend on, or when the unit declares a
# dependency whose headers none of its files include. Run as a script:
#   cmake -DUNIT=<name> -DMAP=<file> -DALLOWED=<a|b|...> -DDECLARED=<edge|...>
#         -DFILES=<f1|f2|...> [-DSTAMP=<file>] -P CheckLayering.cmake
# MAP holds one line per header, "<path below Sources/>=<unit>". ALLOWED names
# the units reachable through the declared dependencies. Each DECLARED edge is
# "<target>:<unit>,<unit>...": the dependency and the units whose headers count
# as using it (more than one for a library that only gathers others).
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" allowed "${ALLOWED}")
string(REPLACE "|" ";" files "${FILES}")
string(REPLACE "|" ";" declared "${DECLARED}")

file(STRINGS "${MAP}" map_lines)
foreach(entry IN LISTS map_lines)
  string(FIND "${entry}" "=" equals REVERSE)
  string(SUBSTRING "${entry}" 0 ${equals} header)
  math(EXPR after "${equals} + 1")
  string(SUBSTRING "${entry}" ${after} -1 owner)
  set("unit_of_${header}" "${owner}")
endforeach()

set(problems "")
set(used "")
foreach(file IN LISTS files)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "[\"<]([^\">]+)[\">]" ignored "${line}")
    set(header "${CMAKE_MATCH_1}")
    if(NOT DEFINED "unit_of_${header}")
      continue()
    endif()
    set(included "${unit_of_${header}}")
    list(APPEND used "${included}")
    if(included STREQUAL UNIT OR included IN_LIST allowed)
      continue()
    endif()
    string(STRIP "${line}" line)
    # Indented, so the message keeps each problem on one line.
    list(APPEND problems "  ${file}: ${line}: ${UNIT} does not depend on ${included}")
  endforeach()
endforeach()

list(REMOVE_DUPLICATES used)
foreach(edge IN LISTS declared)
  string(REPLACE ":" ";" parts "${edge}")
  list(GET parts 0 dependency)
  list(GET parts 1 members)
  string(REPLACE "," ";" members "${members}")
  set(found FALSE)
  foreach(member IN LISTS members)
    if(member IN_LIST used)
      set(found TRUE)
      break()
    endif()
  endforeach()
  if(NOT found)
    list(APPEND problems "  ${UNIT} declares a dependency on ${dependency}, but none of its files includes its headers")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "The includes do not match the declared dependencies:\n${text}\n"
                      "Move the shared piece down to a unit both depend on, declare the dependency (only on a unit "
                      "listed earlier in zephra_layers), or drop a dependency nothing uses.")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
