# Fails unless LIBRARY exports exactly the functions of the C interface.
set(expected
  lumo_camera_count lumo_camera_name lumo_camera_symlink lumo_create lumo_destroy lumo_driver_registered
  lumo_get_params lumo_init lumo_preview lumo_running lumo_set_params lumo_shutdown lumo_start lumo_status
  lumo_stop lumo_version)
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm could not read ${LIBRARY}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" rows "${symbols}")
set(exported)
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${row}")
  list(APPEND exported ${name})
endforeach()
list(SORT exported)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exported: ${exported}\nexpected: ${expected}")
endif()
message(STATUS "exports: ${exported}")
