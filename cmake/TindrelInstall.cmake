# What `cmake --install` lays down: the program, the files a desktop lists it
# by (data/) and the documents.

# The documents go to share/doc/tindrel, the command's name, rather than the
# capitalised project name GNUInstallDirs would take.
set(CMAKE_INSTALL_DOCDIR "share/doc/tindrel" CACHE PATH "Documentation (DATAROOTDIR/doc/tindrel)")
include(GNUInstallDirs)

install(TARGETS tindrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md NEWS LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
add_subdirectory(data)
