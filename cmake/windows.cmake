# What the Windows build (cross-built with mingw-w64, tests run under Wine) sets for every target.

# Windows 10 and later; the engine's own code names the wide (W) functions explicitly.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
# The C library's printf family of mingw reads %zu, %lld and friends as the C standard says.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)

# DLLs carry no "lib" prefix: the control application loads lumora-engine.dll by that name.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")

# A test program runs as one test under Wine: every start of a Windows process costs far more than a
# Linux one, and the programs print each case's result themselves. (This replaces GoogleTest's
# per-case discovery, which would also run every program under Wine at build time.)
function(gtest_discover_tests target)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES TIMEOUT 600)
endfunction()
