# Installs the build into a fresh prefix and checks what lands where: the program, the menu
# entry, the icon in the hicolor theme at each size, the README, and the navigation gate's
# web-process library (EXTENSION, where the build makes it). tests/e2e/install.test.mjs checks
# the entry and what the desktop makes of it.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()
set(expected
  bin/corvane
  share/applications/io.corvane.desktop.desktop
  share/icons/hicolor/32x32/apps/io.corvane.desktop.png
  share/icons/hicolor/128x128/apps/io.corvane.desktop.png
  share/icons/hicolor/256x256/apps/io.corvane.desktop.png
  share/doc/corvane/README.md
  ${EXTENSION})
foreach(f IN LISTS expected)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}\n${out}")
  endif()
endforeach()
file(GLOB_RECURSE all RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT all)
list(SORT expected)
if(NOT all STREQUAL expected)
  message(FATAL_ERROR "installed files: ${all}\nexpected: ${expected}")
endif()
file(REMOVE_RECURSE ${PREFIX})
