# Fails when an include arrow of the engine points up. The engine is built in three layers:
#   core/        the ground: names no other folder of the engine;
#   SUBSYSTEMS   capture/, gpu/, mask/, output/: name core/ and, where they must, one another, never run/;
#   run/         the top: may name all of them.
# Every #include "..." or <...> under ENGINE_DIR/core and ENGINE_DIR/<subsystem> is read, tests included;
# each one that names a folder above its own is reported with its file and line.
if(NOT ENGINE_DIR OR NOT SUBSYSTEMS)
  message(FATAL_ERROR "usage: cmake -DENGINE_DIR=<src/engine> -DSUBSYSTEMS=capture;gpu;... -P check_includes.cmake")
endif()

set(faults "")
# folder: the folder whose files are read; banned: the folders they must not name.
function(check_folder folder banned)
  string(JOIN "|" alternatives ${banned})
  file(GLOB_RECURSE files LIST_DIRECTORIES false
    "${ENGINE_DIR}/${folder}/*.h" "${ENGINE_DIR}/${folder}/*.hpp" "${ENGINE_DIR}/${folder}/*.cpp"
    "${ENGINE_DIR}/${folder}/*.cc" "${ENGINE_DIR}/${folder}/*.inl")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      # The named path, with any leading ../ or engine/ taken off.
      if(line MATCHES "#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
        set(named "${CMAKE_MATCH_1}")
        string(REGEX REPLACE "^(\\.\\./)+" "" named "${named}")
        string(REGEX REPLACE "^(src/)?engine/" "" named "${named}")
        if(named MATCHES "^(${alternatives})/")
          file(RELATIVE_PATH shown "${ENGINE_DIR}" "${file}")
          list(APPEND faults "${shown}: ${line}")
        endif()
      endif()
    endforeach()
  endforeach()
  set(faults "${faults}" PARENT_SCOPE)
endfunction()

check_folder(core "${SUBSYSTEMS};run")
foreach(subsystem IN LISTS SUBSYSTEMS)
  check_folder(${subsystem} "run")
endforeach()

if(faults)
  list(LENGTH faults count)
  string(JOIN "\n  " shown ${faults})
  string(JOIN ", " subsystems ${SUBSYSTEMS})
  message(FATAL_ERROR "${count} include(s) point up the engine's layers (core/ below the subsystems "
    "${subsystems}, run/ above them):\n  ${shown}")
endif()
list(LENGTH SUBSYSTEMS count)
message(STATUS "core/ names none of the ${count} subsystems nor run/; no subsystem names run/")
