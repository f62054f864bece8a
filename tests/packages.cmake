cmake_minimum_required(VERSION 3.25)
# Makes the .deb and the tarball from the build folder, checks that each
# holds both programs and both manual pages in their places, and runs the
# programs unpacked from the .deb.
#
# Variables: DPKG_DEB, CPACK, BUILD, VERSION, WORK.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${CPACK}" -G "DEB;TGZ" --config "${BUILD}/CPackConfig.cmake"
                        -B "${WORK}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}\n${err}")
endif()
file(GLOB debs "${WORK}/*.deb")
file(GLOB tarballs "${WORK}/*.tar.gz")
list(LENGTH debs debCount)
list(LENGTH tarballs tgzCount)
if(NOT debCount EQUAL 1 OR NOT tgzCount EQUAL 1)
  message(FATAL_ERROR "expected one .deb and one .tar.gz, found: ${debs} ${tarballs}")
endif()

execute_process(COMMAND "${DPKG_DEB}" -c "${debs}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
foreach(path usr/bin/stillstack usr/bin/quartersieve usr/share/man/man1/stillstack.1
             usr/share/man/man1/quartersieve.1)
  if(NOT listing MATCHES "\\./${path}\n")
    message(SEND_ERROR "the .deb lacks /${path}:\n${listing}")
  endif()
endforeach()
foreach(field "Package: stillstack-quartersieve" "Version: ${VERSION}" "Maintainer: "
              "Depends: .*libc6")
  execute_process(COMMAND "${DPKG_DEB}" -f "${debs}" OUTPUT_VARIABLE control)
  if(NOT control MATCHES "${field}")
    message(SEND_ERROR "the .deb's control lacks '${field}':\n${control}")
  endif()
endforeach()

execute_process(COMMAND "${DPKG_DEB}" -x "${debs}" "${WORK}/root" RESULT_VARIABLE status)
foreach(program stillstack quartersieve)
  execute_process(COMMAND "${WORK}/root/usr/bin/${program}" --version
                  OUTPUT_VARIABLE said RESULT_VARIABLE status)
  # The first line names the program and its version (stillstack's next
  # lines name the still formats and libraries of the build).
  string(REGEX MATCH "^[^\n]*\n" first "${said}")
  if(NOT status EQUAL 0 OR NOT first STREQUAL "${program} ${VERSION}\n")
    message(SEND_ERROR "${program} from the .deb said '${said}' (status ${status})")
  endif()
endforeach()

file(ARCHIVE_EXTRACT INPUT "${tarballs}" DESTINATION "${WORK}/tgz")
file(GLOB_RECURSE unpacked RELATIVE "${WORK}/tgz" "${WORK}/tgz/*")
foreach(path bin/stillstack bin/quartersieve share/man/man1/stillstack.1
             share/man/man1/quartersieve.1)
  if(NOT unpacked MATCHES "/${path}(;|$)")
    message(SEND_ERROR "the tarball lacks ${path}: ${unpacked}")
  endif()
endforeach()
