# The OS layer of corvane_platform: user folders, files, process facts, the single-instance transport,
# URL-scheme registration, and the Windows formats as pure functions. Included from the platform
# module after corvane_platform is defined; platform choice happens here, by file.
target_sources(corvane_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/win32_formats.cpp
)
if(UNIX)
  target_sources(corvane_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/sys_unix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/user_dirs_unix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/process_unix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files_unix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/single_instance_unix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/url_scheme_unix.cpp
  )
endif()
