# Puts Qt's DLLs, its plug-ins (in their folders under plugins/), the mingw runtime DLLs, Qt's Spanish
# catalogue and qt.conf beside the Windows programs in BIN; DLLs stripped of their symbols.
#   cmake -DBIN=… -DFILES=a.dll;b.dll -DPLUGINS=… -DPLUGIN_ROOT=… -DSPANISH=… -DSTRIP=… -P deploy_qt.cmake
function(copy_stripped source destination_dir)
  get_filename_component(name ${source} NAME)
  file(MAKE_DIRECTORY ${destination_dir})
  file(COPY_FILE ${source} ${destination_dir}/${name} ONLY_IF_DIFFERENT)
  if(STRIP)
    execute_process(COMMAND ${STRIP} --strip-unneeded ${destination_dir}/${name} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "could not strip ${destination_dir}/${name}")
    endif()
  endif()
endfunction()

foreach(file IN LISTS FILES)
  copy_stripped(${file} ${BIN})
endforeach()
foreach(plugin IN LISTS PLUGINS)
  file(RELATIVE_PATH relative ${PLUGIN_ROOT} ${plugin})
  get_filename_component(folder ${relative} DIRECTORY)
  copy_stripped(${plugin} ${BIN}/plugins/${folder})
endforeach()
if(EXISTS ${SPANISH})
  file(MAKE_DIRECTORY ${BIN}/translations)
  file(COPY_FILE ${SPANISH} ${BIN}/translations/qtbase_es.qm ONLY_IF_DIFFERENT)
endif()
# Qt looks for its plug-ins and its own catalogues relative to the program.
file(WRITE ${BIN}/qt.conf "[Paths]\nPrefix = .\nPlugins = plugins\nTranslations = translations\n")
