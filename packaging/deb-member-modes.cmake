# Run by cpack once it has made the package (CPACK_POST_BUILD_SCRIPTS). CPack's
# DEB generator (3.25, Debian 12's, and 3.31, Debian 13's) writes the .deb's
# three members to files first and gives each member the mode of its file,
# which the builder's umask shapes: 0600 under a umask of 077, 0664 under 002.
# Every member gets dpkg-deb's 0644 instead.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND perl "${CMAKE_CURRENT_LIST_DIR}/deb-member-modes.pl" "${package}"
                    RESULT_VARIABLE status ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "Setting the members of ${package} to mode 0644 failed (${status}): ${error}")
    endif()
endforeach()
