# The build step's interface build. A fresh tree's configure step already ran Vite (the shell
# picks its asset folder then) and left MARKER; ninja has no record of this command yet and runs
# it anyway, so the marker stands for that build while no input is newer than it. Otherwise, or
# once the marker is used, Vite runs.
#   -DUI_ROOT=ui folder  -DNPM=npm program  -DMARKER=configure's marker  -DSTAMP=build's stamp
set(fresh FALSE)
if(EXISTS ${MARKER})
  set(fresh TRUE)
  file(GLOB_RECURSE inputs ${UI_ROOT}/src/*)
  list(APPEND inputs ${UI_ROOT}/index.html ${UI_ROOT}/vite.config.ts ${UI_ROOT}/package-lock.json)
  foreach(input IN LISTS inputs)
    # IS_NEWER_THAN holds for equal times too: only an input written after the marker counts.
    if(NOT ${MARKER} IS_NEWER_THAN ${input})
      set(fresh FALSE)
      break()
    endif()
  endforeach()
  file(REMOVE ${MARKER})
endif()
if(NOT fresh)
  execute_process(COMMAND ${NPM} run --silent build WORKING_DIRECTORY ${UI_ROOT}
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the interface (npm run build in ui/) failed")
  endif()
endif()
file(TOUCH ${STAMP})
