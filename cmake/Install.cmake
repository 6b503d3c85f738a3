# What `make install` puts under the prefix, besides the program and the
# highlighter (src/app, src/fs/highlight): the manual page and the
# documentation. Directories are made 0755 whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(DUET_DOCS)
  install(FILES ${PROJECT_BINARY_DIR}/man/duet.1 DESTINATION share/man/man1)
  install(FILES ${PROJECT_BINARY_DIR}/duet.toml.example DESTINATION share/doc/duet)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/duet)

# Removes what the last install wrote, as listed in its manifest.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
  VERBATIM)
