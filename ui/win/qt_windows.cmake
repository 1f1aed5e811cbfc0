# The control application for Windows: Qt 6 cross-built by scripts/setup --windows into .cache/qt-win, with
# Debian's Linux Qt as its host tools (moc, rcc, uic, lrelease); nlohmann's JSON headers copied by set-up.
set(LUMORA_QT_WINDOWS ${CMAKE_SOURCE_DIR}/.cache/qt-win CACHE PATH "Qt 6 for Windows (made by scripts/setup --windows)")
if(NOT EXISTS ${LUMORA_QT_WINDOWS}/lib/cmake/Qt6/Qt6Config.cmake)
  message(FATAL_ERROR "Qt 6 for Windows is not in ${LUMORA_QT_WINDOWS}: run scripts/setup --windows, "
                      "or configure with -DLUMORA_BUILD_UI=OFF")
endif()
get_filename_component(LUMORA_QT_WINDOWS ${LUMORA_QT_WINDOWS} REALPATH)
set(QT_HOST_PATH /usr CACHE PATH "the Linux Qt whose tools build for the Windows Qt")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "the Linux Qt's CMake packages")
list(APPEND CMAKE_FIND_ROOT_PATH ${LUMORA_QT_WINDOWS})
list(APPEND CMAKE_PREFIX_PATH ${LUMORA_QT_WINDOWS})

if(NOT TARGET nlohmann_json::nlohmann_json)
  find_path(LUMORA_NLOHMANN_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${LUMORA_NLOHMANN_INCLUDE_DIR})
endif()

# What Lumora.exe needs beside it: Qt's DLLs and plug-ins (the Windows platform, the Vista style, the
# Schannel TLS back end, the image formats), the compiler's runtime DLLs (Qt's DLLs use them), Qt's own
# Spanish catalogue and a qt.conf naming those folders. Copied into bin/ and stripped, once per change
# of Qt (target lumora_qt_runtime); Qt6Test.dll is for ui_tests only.
set(LUMORA_QT_RUNTIME_DLLS Qt6Core Qt6Gui Qt6Widgets Qt6Network)
set(LUMORA_QT_PLUGINS platforms/qwindows platforms/qoffscreen styles/qwindowsvistastyle
    tls/qschannelbackend tls/qcertonlybackend imageformats/qico imageformats/qjpeg imageformats/qgif)
set(LUMORA_MINGW_RUNTIME_DLLS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
set(LUMORA_QT_SPANISH /usr/share/qt6/translations/qtbase_es.qm CACHE FILEPATH
    "Qt's own Spanish catalogue (Debian qt6-translations-l10n)")

function(lumora_windows_runtime target)
  if(TARGET lumora_qt_runtime)
    add_dependencies(${target} lumora_qt_runtime)
    return()
  endif()
  set(files)
  foreach(dll IN LISTS LUMORA_QT_RUNTIME_DLLS ITEMS Qt6Test)
    list(APPEND files ${LUMORA_QT_WINDOWS}/bin/${dll}.dll)
  endforeach()
  foreach(dll IN LISTS LUMORA_MINGW_RUNTIME_DLLS)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE path
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(path ${path} REALPATH)
    list(APPEND files ${path})
  endforeach()
  set(plugins)
  foreach(plugin IN LISTS LUMORA_QT_PLUGINS)
    list(APPEND plugins ${LUMORA_QT_WINDOWS}/plugins/${plugin}.dll)
  endforeach()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/qt_runtime.deployed)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DBIN=${CMAKE_BINARY_DIR}/bin "-DFILES=${files}" "-DPLUGINS=${plugins}"
            -DPLUGIN_ROOT=${LUMORA_QT_WINDOWS}/plugins -DSPANISH=${LUMORA_QT_SPANISH}
            -DSTRIP=${CMAKE_STRIP} -P ${CMAKE_CURRENT_SOURCE_DIR}/win/deploy_qt.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files} ${plugins} ${CMAKE_CURRENT_SOURCE_DIR}/win/deploy_qt.cmake
    COMMENT "Copying Qt and the mingw runtime into bin"
    VERBATIM)
  add_custom_target(lumora_qt_runtime ALL DEPENDS ${stamp})
  add_dependencies(${target} lumora_qt_runtime)
endfunction()
