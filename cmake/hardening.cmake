# Hardening for every target and every build type: the program reads pages
# from sites it does not control, so a stray write should stop it rather
# than steer it.
#
#   stack protector   a canary in every function with a local array
#   PIE               the program loads at a random address
#   full RELRO        -z relro with -z now: every symbol is bound at start,
#                     then the relocated data turns read-only
#   _FORTIFY_SOURCE   glibc's checked string and memory calls, where the
#                     object size is known when compiling
#
# Include before any target is defined.

include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong)
add_link_options(LINKER:-z,relro LINKER:-z,now)

# glibc's checks work only in optimised code (without optimisation its
# headers warn, and warnings are errors in CI), so _FORTIFY_SOURCE goes to
# the configurations whose flags optimise. The sanitizers check the same
# calls themselves, and better: the checked variants would hide the accesses
# from them. Flags that already set a level (a distribution's CPPFLAGS) win.
#
# Sets "out" to the names of the configurations that get it, joined by
# commas for $<CONFIG:...>; empty when none does.
function(booklist_fortify_configs out)
  set(optimised "")
  if(NOT SANITIZE AND NOT BOOKLIST_FUZZ AND NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    set(configs ${CMAKE_CONFIGURATION_TYPES} ${CMAKE_BUILD_TYPE})
    foreach(config IN LISTS configs)
      string(TOUPPER "${config}" config_upper)
      # The last -O wins; -O0 and no -O at all leave the code unoptimised.
      string(REGEX MATCHALL "(^| )-O[^ ]*" levels
             "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config_upper}}")
      list(POP_BACK levels level)
      if(level AND NOT level MATCHES "-O0$")
        list(APPEND optimised ${config})
      endif()
    endforeach()
  endif()
  list(JOIN optimised "," optimised)
  set(${out} "${optimised}" PARENT_SCOPE)
endfunction()

booklist_fortify_configs(fortify_configs)
if(fortify_configs)
  add_compile_definitions($<$<CONFIG:${fortify_configs}>:_FORTIFY_SOURCE=2>)
endif()
