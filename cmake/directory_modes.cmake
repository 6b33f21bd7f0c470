# Run by CPack before it makes a package (CPACK_PRE_BUILD_SCRIPTS): sets
# every directory of the staged tree, CPACK_TEMPORARY_DIRECTORY, to 0755.
# The install creates them through mkdir, which the umask of the one who
# builds the package narrows (027 would give 0750), and dpkg creates them
# on the target with the mode they have in the package.

file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
set(directories "${CPACK_TEMPORARY_DIRECTORY}")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    list(APPEND directories "${entry}")
  endif()
endforeach()
file(CHMOD ${directories} DIRECTORY_PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
