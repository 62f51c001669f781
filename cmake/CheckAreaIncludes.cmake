# Fails when a source file includes a header of an engine area its own area
# does not depend on. Run as a script:
#   cmake -DAREA=<name> -DALLOWED=<a|b|...> -DFILES=<f1|f2|...> -DSTAMP=<file> -P CheckAreaIncludes.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" allowed "${ALLOWED}")
string(REPLACE "|" ";" files "${FILES}")
set(problems "")
foreach(file IN LISTS files)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]ZephraCodeKit/")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "ZephraCodeKit/([A-Za-z0-9_]+)/")
      continue()
    endif()
    set(included "${CMAKE_MATCH_1}")
    if(included STREQUAL AREA OR included IN_LIST allowed)
      continue()
    endif()
    string(STRIP "${line}" line)
    # Indented, so the message keeps each problem on one line.
    list(APPEND problems "  ${file}: ${line}: area ${AREA} does not depend on ${included}")
  endforeach()
endforeach()
if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "Include against the direction of the areas' dependencies:\n${text}\n"
                      "Move the shared piece down to an area both depend on, or declare the dependency "
                      "(only on an area listed earlier).")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
