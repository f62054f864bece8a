cmake_minimum_required(VERSION 3.25)
# libchromasite as a consumer gets it: installed into a prefix of its own,
# the files in their places and only cs_ symbols exported; examples/ built
# with find_package(chromasite) and run; the README's C example built with
# pkg-config's flags and its output the README's.
#
# Variables: BUILD, SOURCE, WORK, CC (a C compiler), NM and PKG_CONFIG
# (each may be empty: its check is then left out).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(prefix "${WORK}/prefix")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}"
                        --component runtime
                COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}"
                        --component dev
                COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
file(GLOB_RECURSE installed RELATIVE "${prefix}" LIST_DIRECTORIES false "${prefix}/*")
foreach(pattern "include/chromasite.h" "lib[^;]*/libchromasite.so.1.0.0" "lib[^;]*/libchromasite.so.1"
        "lib[^;]*/libchromasite.so" "lib[^;]*/cmake/chromasite/chromasiteConfig.cmake"
        "lib[^;]*/cmake/chromasite/chromasiteConfigVersion.cmake"
        "lib[^;]*/cmake/chromasite/chromasiteTargets.cmake" "lib[^;]*/pkgconfig/chromasite.pc")
  if(NOT ";${installed};" MATCHES ";${pattern};")
    message(SEND_ERROR "the install lacks ${pattern}: ${installed}")
  endif()
endforeach()
# The library and nothing of the programs.
if(";${installed};" MATCHES ";bin/")
  message(SEND_ERROR "the library's components install programs: ${installed}")
endif()
file(GLOB library "${prefix}/lib*/libchromasite.so.1")
file(READ_SYMLINK "${library}" target)
if(NOT target STREQUAL "libchromasite.so.1.0.0")
  message(SEND_ERROR "libchromasite.so.1 links to ${target}")
endif()

if(NM)
  execute_process(COMMAND "${NM}" -D --defined-only "${library}" OUTPUT_VARIABLE symbols
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
  set(exported 0)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" name "${line}")
    if(NOT name MATCHES "^cs_" AND NOT name STREQUAL "CHROMASITE_1")
      message(SEND_ERROR "libchromasite exports ${name}")
    endif()
    if(name MATCHES "^cs_")
      math(EXPR exported "${exported} + 1")
    endif()
  endforeach()
  # Every function of the header, and nothing else.
  file(STRINGS "${SOURCE}/chromasite/include/chromasite.h" declared REGEX "^CS_API ")
  list(LENGTH declared declaredCount)
  if(NOT exported EQUAL declaredCount)
    message(SEND_ERROR "libchromasite exports ${exported} cs_ functions, the header declares "
                       "${declaredCount}")
  endif()
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}/examples" -B "${WORK}/example"
                        "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_COMPILER=${CC}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "examples/ did not configure:\n${out}\n${err}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/example"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "examples/ did not build:\n${out}\n${err}")
endif()
execute_process(COMMAND "${WORK}/example/chromasite_example" RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "phase 4: status 2, chroma phase must be 0, 1, 2 or 3")
  message(SEND_ERROR "the example said (status ${status}):\n${out}${err}")
endif()

if(PKG_CONFIG)
  file(READ "${SOURCE}/README.md" readme)
  string(REGEX MATCH "\n```c\n(.*)\n```\n\nprints\n\n```text\n([^`]*)```" found "${readme}")
  if(NOT found)
    message(FATAL_ERROR "README.md has no C example followed by what it prints")
  endif()
  file(WRITE "${WORK}/example.c" "${CMAKE_MATCH_1}\n")
  set(expected "${CMAKE_MATCH_2}")
  set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
  file(GLOB pcDirs "${prefix}/lib*/pkgconfig" "${prefix}/lib/*/pkgconfig")
  string(REPLACE ";" ":" pcPath "${pcDirs}")
  set(ENV{PKG_CONFIG_PATH} "${pcPath}")
  execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs chromasite OUTPUT_VARIABLE flags
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  execute_process(COMMAND "${CC}" -std=c99 -Wall -Wextra -pedantic-errors -Werror
                          "${WORK}/example.c" ${flags} -o "${WORK}/readme_example"
                  RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the README's C example did not build with ${flags}:\n${err}")
  endif()
  get_filename_component(libdir "${library}" DIRECTORY)
  set(ENV{LD_LIBRARY_PATH} "${libdir}")
  execute_process(COMMAND "${WORK}/readme_example" RESULT_VARIABLE status OUTPUT_VARIABLE out)
  if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
    message(SEND_ERROR "the README's C example printed '${out}' (status ${status}), the README "
                       "says '${expected}'")
  endif()
endif()
