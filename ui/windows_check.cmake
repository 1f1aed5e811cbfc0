# The control application's Windows files, checked by the Windows compiler against Debian's Qt headers,
# for a Windows build without the control application (-DLUMORA_BUILD_UI=OFF, no Qt for Windows from
# scripts/setup --windows): each of its Windows files is compiled for syntax and types (warnings are
# errors) so that they cannot rot unseen. With the control application they are built for real (ui/).
set(LUMORA_QT_HEADERS /usr/include/x86_64-linux-gnu/qt6 CACHE PATH "Qt 6 headers of the build machine")
set(ui_windows_files
  app/win/process.cpp
  app/win/user_folder.cpp
  engine/win/library.cpp
  theme/win/dark_title_bar.cpp
  window/win/engine_description.cpp
)
if(EXISTS ${LUMORA_QT_HEADERS}/QtCore/QString)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/ui_windows_check)
  set(stamps)
  foreach(file IN LISTS ui_windows_files)
    string(MAKE_C_IDENTIFIER ${file} stamp_name)
    set(stamp ${CMAKE_BINARY_DIR}/ui_windows_check/${stamp_name}.checked)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -Wall -Wextra -Werror -D_WIN32_WINNT=0x0A00
        -isystem ${LUMORA_QT_HEADERS} -isystem ${LUMORA_QT_HEADERS}/QtCore -isystem ${LUMORA_QT_HEADERS}/QtGui
        -isystem ${LUMORA_QT_HEADERS}/QtWidgets -I${CMAKE_SOURCE_DIR}/ui -I${CMAKE_SOURCE_DIR}/src/app
        ${CMAKE_SOURCE_DIR}/ui/${file}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${CMAKE_SOURCE_DIR}/ui/${file}
      COMMENT "Checking ui/${file} for Windows"
      VERBATIM)
    list(APPEND stamps ${stamp})
  endforeach()
  add_custom_target(ui_windows_check ALL DEPENDS ${stamps})
else()
  message(WARNING "Qt 6 headers not found in ${LUMORA_QT_HEADERS}: the control application's Windows files are not checked")
endif()
