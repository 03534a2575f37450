# Run by cpack once it has installed the package's files into its staging
# tree, before it packs them (CPACK_PRE_BUILD_SCRIPTS). CMake makes the
# directories an install creates with the default directory permissions less
# the builder's umask (CMake issue 15163; so do 3.25, Debian 12's, and 3.31,
# Debian 13's): under a umask of 077 every directory in the package would be
# 0700. They get Debian's 0755 here, whatever the umask.
file(GLOB_RECURSE staged_directories LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS staged_directories)
    if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
        file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
             WORLD_EXECUTE)
    endif()
endforeach()
