# Warnings every target of ours is built with. No -Wold-style-cast: GLib's
# type macros expand to C casts inside our own code.
function(brenvar_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow
                         -Wnon-virtual-dtor -Woverloaded-virtual)
endfunction()
