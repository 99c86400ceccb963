# Writes a manual page from a program's own usage text (what -h prints), so
# that the page and -h never tell different stories.
#
#   cmake -DPROGRAM=path -DNAME=quarry -DSUMMARY="..." -DDESCRIPTION="..."
#         -DSEE_ALSO="vigil(1)" -DOUT=quarry.1 -P manpage.cmake
#
# The usage text is a header line naming the arguments ("Usage of quarry:
# quarry [OPTIONS] FILES..." or "Usage: vigil [OPTIONS] EVTX-FILE"), then per
# option "  -name" with its value word, and its help text either after a tab
# on the same line or on the next line after blanks and a tab.

foreach(var PROGRAM NAME SUMMARY DESCRIPTION OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "manpage.cmake needs -D${var}=...")
  endif()
endforeach()

# -h writes the usage text to standard error; its exit status varies.
execute_process(COMMAND "${PROGRAM}" -h OUTPUT_VARIABLE ignored ERROR_VARIABLE usage)
execute_process(COMMAND "${PROGRAM}" -V OUTPUT_VARIABLE ignored ERROR_VARIABLE version)
string(REGEX REPLACE "\n.*" "" version "${version}")
string(REGEX REPLACE " \\(commit:.*" "" version "${version}")
# "Vigil 1.1" names the program again.
string(REGEX REPLACE "^[A-Za-z]+ " "" version "${version}")

# Text for roff: backslashes doubled, dashes kept as dashes, a line never
# starting with a control character.
function(roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REPLACE ";" "\\;" usage "${usage}")
string(REPLACE "\n" ";" lines "${usage}")
set(synopsis "")
set(options "")
set(pending "")  # the option whose help text is on the next line
foreach(line IN LISTS lines)
  if(line MATCHES "^Usage")
    # What follows the program's name. (REGEX REPLACE would apply "^" again
    # after each replacement.)
    string(REGEX MATCH "^Usage( of [^:]*)?: *[^ ]+ +(.*)$" ignored "${line}")
    set(synopsis "${CMAKE_MATCH_2}")
  elseif(line MATCHES "^  -([^ \t]+)\t(.*)$")
    roff(name "-${CMAKE_MATCH_1}")
    roff(help "${CMAKE_MATCH_2}")
    string(APPEND options ".TP\n.B ${name}\n${help}\n")
  elseif(line MATCHES "^  -([^ \t]+)( ([^ \t]+))?$")
    roff(name "-${CMAKE_MATCH_1}")
    set(pending ".TP\n.B ${name}")
    if(CMAKE_MATCH_3)
      roff(word "${CMAKE_MATCH_3}")
      set(pending ".TP\n.BI ${name} \" ${word}\"")
    endif()
  elseif(line MATCHES "^ +\t(.*)$" AND pending)
    roff(help "${CMAKE_MATCH_1}")
    string(APPEND options "${pending}\n${help}\n")
    set(pending "")
  endif()
endforeach()
if(NOT synopsis OR NOT options)
  message(FATAL_ERROR "${PROGRAM} -h gave no usage text to make a manual page of:\n${usage}")
endif()

string(TOUPPER "${NAME}" title)
roff(summary "${SUMMARY}")
roff(description "${DESCRIPTION}")
roff(synopsis "${synopsis}")
roff(version "${version}")
set(page ".TH ${title} 1 \"\" \"${NAME} ${version}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\n${NAME} \\- ${summary}\n")
string(APPEND page ".SH SYNOPSIS\n.B ${NAME}\n${synopsis}\n")
string(APPEND page ".SH DESCRIPTION\n${description}\n")
string(APPEND page ".SH OPTIONS\nAn option is its name after one or two dashes; a value follows as the next argument or after an equals sign.\n")
string(APPEND page "${options}")
if(DEFINED SEE_ALSO)
  string(APPEND page ".SH SEE ALSO\n${SEE_ALSO}\n")
endif()
file(WRITE "${OUT}" "${page}")
