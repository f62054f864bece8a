cmake_minimum_required(VERSION 3.25)
# Makes the .debs and the tarball from the build folder, checks that the
# programs' .deb holds the programs and their manual pages in their places,
# libchromasite1 the shared library and libchromasite-dev what building
# against it takes, and runs the programs unpacked from the .deb.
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
file(GLOB allDebs "${WORK}/*.deb")
file(GLOB debs "${WORK}/stillstack-quartersieve_*.deb")
file(GLOB runtimeDeb "${WORK}/libchromasite1_*.deb")
file(GLOB devDeb "${WORK}/libchromasite-dev_*.deb")
file(GLOB tarballs "${WORK}/*.tar.gz")
list(LENGTH allDebs debCount)
list(LENGTH tarballs tgzCount)
if(NOT debCount EQUAL 3 OR NOT debs OR NOT runtimeDeb OR NOT devDeb OR NOT tgzCount EQUAL 1)
  message(FATAL_ERROR "expected the three .debs and one .tar.gz, found: ${allDebs} ${tarballs}")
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

# The library's two: the soname and its shlibs in one, the rest in -dev,
# which needs this very version of it.
set(runtimeWants "\\./usr/lib/(.*/)?libchromasite\\.so\\.1\\.0\\.0\n"
                 "\\./usr/lib/(.*/)?libchromasite\\.so\\.1 -> libchromasite\\.so\\.1\\.0\\.0\n")
set(devWants "\\./usr/include/chromasite\\.h\n"
             "\\./usr/lib/(.*/)?libchromasite\\.so -> libchromasite\\.so\\.1\n"
             "\\./usr/lib/(.*/)?cmake/chromasite/chromasiteConfig\\.cmake\n"
             "\\./usr/lib/(.*/)?cmake/chromasite/chromasiteConfigVersion\\.cmake\n"
             "\\./usr/lib/(.*/)?cmake/chromasite/chromasiteTargets\\.cmake\n"
             "\\./usr/lib/(.*/)?pkgconfig/chromasite\\.pc\n")
foreach(kind runtime dev)
  execute_process(COMMAND "${DPKG_DEB}" -c "${${kind}Deb}" OUTPUT_VARIABLE listing)
  foreach(want IN LISTS ${kind}Wants)
    if(NOT listing MATCHES "${want}")
      message(SEND_ERROR "${${kind}Deb} lacks ${want}:\n${listing}")
    endif()
  endforeach()
  if(listing MATCHES "usr/bin/")
    message(SEND_ERROR "${${kind}Deb} holds programs:\n${listing}")
  endif()
endforeach()
execute_process(COMMAND "${DPKG_DEB}" -f "${runtimeDeb}" OUTPUT_VARIABLE control)
if(NOT control MATCHES "Package: libchromasite1\n" OR NOT control MATCHES "Section: libs\n")
  message(SEND_ERROR "libchromasite1's control:\n${control}")
endif()
execute_process(COMMAND "${DPKG_DEB}" -I "${runtimeDeb}" shlibs OUTPUT_VARIABLE shlibs)
if(NOT shlibs MATCHES "^libchromasite 1 libchromasite1")
  message(SEND_ERROR "libchromasite1's shlibs: '${shlibs}'")
endif()
execute_process(COMMAND "${DPKG_DEB}" -f "${devDeb}" OUTPUT_VARIABLE control)
if(NOT control MATCHES "Package: libchromasite-dev\n" OR
   NOT control MATCHES "Depends: libchromasite1 \\(= ${VERSION}\\)")
  message(SEND_ERROR "libchromasite-dev's control:\n${control}")
endif()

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
