# Where tests and benchmarks find the simulated Pro Tools: built in this tree, or the normal build's
# copy (the sanitizer trees leave the tools out). Empty when neither exists.
set(KRV_PTSIM_EXECUTABLE "")
if(TARGET korvane-ptsim)
  set(KRV_PTSIM_EXECUTABLE "$<TARGET_FILE:korvane-ptsim>")
elseif(KRV_TOOLS_DIR AND EXISTS "${KRV_TOOLS_DIR}/korvane-ptsim")
  set(KRV_PTSIM_EXECUTABLE "${KRV_TOOLS_DIR}/korvane-ptsim")
endif()

# Tells TARGET where the receiver and the simulator are (KRV_RECEIVER_PATH, KRV_PTSIM_PATH) and
# builds them first.
function(krv_use_receiver_and_simulator target)
  target_compile_definitions(${target} PRIVATE KRV_RECEIVER_PATH="$<TARGET_FILE:korvane-receiver>"
                             KRV_PTSIM_PATH="${KRV_PTSIM_EXECUTABLE}")
  add_dependencies(${target} korvane-receiver)
  if(TARGET korvane-ptsim)
    add_dependencies(${target} korvane-ptsim)
  endif()
endfunction()
