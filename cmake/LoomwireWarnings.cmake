# Warning flags, set on each target of the tree rather than for the whole directory, so a target
# brought in from elsewhere keeps its own.
#
#   lw_set_warnings(<target>)

function(lw_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
