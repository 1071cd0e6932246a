# Warnings on for our own targets; errors in CI (KRV_WERROR).
add_library(krv_warnings INTERFACE)
target_compile_options(krv_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                       -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
if(KRV_WERROR)
  target_compile_options(krv_warnings INTERFACE -Werror)
endif()
