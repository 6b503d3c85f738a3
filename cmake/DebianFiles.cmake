# Run by CPack on the staged tree before it is packed: adds the copyright
# file and the changelog, and compresses the manual page and the changelog
# the way Debian packages carry them.
file(GLOB_RECURSE _docdirs LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/duet")
file(GLOB_RECURSE _pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/duet.1")
list(FILTER _docdirs INCLUDE REGEX "/share/doc/duet$")
if(NOT _docdirs OR NOT _pages)
  message(FATAL_ERROR "no share/doc/duet or manual page under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
list(GET _docdirs 0 _doc)
file(COPY_FILE "${CPACK_DUET_PACKAGING_DIR}/copyright" "${_doc}/copyright")
file(COPY_FILE "${CPACK_DUET_PACKAGING_DIR}/changelog" "${_doc}/changelog")
foreach(_f "${_doc}/changelog" ${_pages})
  # -n: no name or time stamp inside, so the same input packs the same bytes.
  execute_process(COMMAND gzip -9nf "${_f}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "gzip ${_f} failed")
  endif()
endforeach()
