# The shell's three facilities (single instance, URL scheme, window state) as plain logic over
# corvane_platform; the shell adapts its own window and event types to them.
add_library(corvane_facilities STATIC
  ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deep_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_state.cpp
)
target_link_libraries(corvane_facilities PUBLIC corvane_platform PRIVATE corvane_scheme_check)
target_include_directories(corvane_facilities PUBLIC ${PROJECT_SOURCE_DIR}/src)
# An installed program finds its installation's desktop entry from its own folder.
include(GNUInstallDirs)
file(RELATIVE_PATH _facilities_applications ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/applications)
target_compile_definitions(corvane_facilities PRIVATE CORVANE_INSTALLED_APPLICATIONS="${_facilities_applications}")
corvane_warnings(corvane_facilities)

# The facilities plugged into the shell's application lifecycle.
add_library(corvane_shell_facilities STATIC ${CMAKE_CURRENT_LIST_DIR}/shell_facilities.cpp)
target_link_libraries(corvane_shell_facilities PUBLIC corvane_facilities corvane_shell)
corvane_warnings(corvane_shell_facilities)
