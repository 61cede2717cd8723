# Run by CPack on its staging tree before building the Debian package: Debian wants manual
# pages and the changelog compressed (gzip -9n, so that the bytes do not depend on the time).
file(GLOB_RECURSE staged_manpages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1")
file(GLOB_RECURSE staged_changelogs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/vorla/changelog")
foreach(file IN LISTS staged_manpages staged_changelogs)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endforeach()
