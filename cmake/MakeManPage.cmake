# Writes a program's manual page with help2man from the program's own --help text, so the
# page cannot drift from the program, and compresses it as Debian wants (gzip -9n: no name,
# no time stamp). Run at build time:
#   cmake -DPROGRAM=path -DNAME=velmorant -DDESCRIPTION="..." -DVERSION=0.1
#         -DINCLUDE=extra.h2m [-DCOMMANDS=ON] -DOUTPUT=velmorant.1.gz -P MakeManPage.cmake
# With COMMANDS, the page gets a section per command from `PROGRAM help COMMAND`.
cmake_minimum_required(VERSION 3.25)
get_filename_component(work "${OUTPUT}" DIRECTORY)
set(include_file "${work}/${NAME}.h2m")
set(page "${work}/${NAME}.1")

# Text from the program into roff: backslashes escaped, no line read as a request.
function(roff_text in out)
  string(REPLACE "\\" "\\e" text "${in}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(extra "")
if(INCLUDE)
  file(READ "${INCLUDE}" extra)
endif()
if(COMMANDS)
  execute_process(COMMAND "${PROGRAM}" help OUTPUT_VARIABLE overview RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} help failed (${status})")
  endif()
  string(APPEND extra "[COMMANDS]\n")
  string(REGEX MATCHALL "\n  ${NAME} [a-z-]+" lines "${overview}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".* " "" command "${line}")
    execute_process(COMMAND "${PROGRAM}" help ${command} OUTPUT_VARIABLE help RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${PROGRAM} help ${command} failed (${status})")
    endif()
    # "usage: LINE\n\nSUMMARY\n\nOPTIONS": the usage as it stands, the summary filled, the
    # options in their columns.
    string(REGEX REPLACE "^usage: ([^\n]*)\n?\n?" "" rest "${help}")
    string(REGEX MATCH "^usage: [^\n]*" usage "${help}")
    string(REPLACE "usage: " "" usage "${usage}")
    string(FIND "${rest}" "\n\n" split)
    if(rest MATCHES "^  ")
      set(summary "")
      set(options "${rest}")
    elseif(split EQUAL -1)
      set(summary "${rest}")
      set(options "")
    else()
      string(SUBSTRING "${rest}" 0 ${split} summary)
      math(EXPR after "${split} + 2")
      string(SUBSTRING "${rest}" ${after} -1 options)
    endif()
    roff_text("${usage}" usage)
    roff_text("${summary}" summary)
    string(APPEND extra ".SS ${command}\n.B ${usage}\n.PP\n${summary}\n")
    # Each option "  NAME   text" (two blanks or more between, or "  -NAME" alone on its
    # line) becomes a tagged paragraph; deeper indented lines continue its text; other lines
    # make paragraphs of their own.
    string(REPLACE ";" "\\;" options "${options}")
    string(REPLACE "\n" ";" option_lines "${options}")
    set(plain OFF)
    foreach(line IN LISTS option_lines)
      roff_text("${line}" line)
      if(line MATCHES "^  ([^ ].*[^ ]|[^ ])   *([^ ].*)$")
        string(APPEND extra ".TP\n.B ${CMAKE_MATCH_1}\n${CMAKE_MATCH_2}\n")
        set(plain OFF)
      elseif(line MATCHES "^  (-[^ ].*)$")
        string(APPEND extra ".TP\n.B ${CMAKE_MATCH_1}\n")
        set(plain OFF)
      elseif(line MATCHES "^      *([^ ].*)$")
        string(APPEND extra "${CMAKE_MATCH_1}\n")
      elseif(line MATCHES "^  ([^ ].*)$")
        if(NOT plain)
          string(APPEND extra ".PP\n")
        endif()
        string(APPEND extra "${CMAKE_MATCH_1}\n")
        set(plain ON)
      endif()
    endforeach()
  endforeach()
endif()
file(WRITE "${include_file}" "${extra}")

find_program(HELP2MAN help2man REQUIRED)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          ${HELP2MAN} --no-info --section=1 --name=${DESCRIPTION} --version-string=${VERSION}
          --include=${include_file} --output=${page} ${PROGRAM}
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man ${NAME}: ${errors}")
endif()
execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS "${OUTPUT}")
  message(FATAL_ERROR "gzip ${page} failed")
endif()
