# A quicker start for the programs that every call spawns (the host and the
# door). The dynamic linker's work (loading each shared library, then
# looking up every symbol of the C++ runtime) was most of each start's own
# time:
#
# talvo_quick_start(TARGET) links the C++ runtime (libstdc++, libgcc) into
# the program itself. Only for a program that loads no shared library of
# C++ (the door): the host loads toml++, which brings the shared runtime,
# and two runtimes in one process must not meet.
#
# talvo_prefer_static_archives() makes the imported targets of libsodium,
# libtelnet (with its zlib) and SQLite link their static archives where the
# system has them, so the host loads none of them at start. libuv stays
# shared: libraries that take the host's event loop (the web terminal's)
# link it too and must share one copy.
#
# The sanitizer and fuzzing builds keep everything shared: their runtimes
# expect it.
function(talvo_quick_start target)
  if(NOT TALVO_SANITIZE AND NOT TALVO_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

function(talvo_prefer_static_archives)
  if(TALVO_SANITIZE OR TALVO_FUZZ)
    return()
  endif()
  find_library(TALVO_SODIUM_ARCHIVE libsodium.a)
  find_library(TALVO_TELNET_ARCHIVE libtelnet.a)
  find_library(TALVO_ZLIB_ARCHIVE libz.a)
  find_library(TALVO_SQLITE_ARCHIVE libsqlite3.a)
  if(TALVO_SODIUM_ARCHIVE)
    set_target_properties(PkgConfig::SODIUM PROPERTIES INTERFACE_LINK_LIBRARIES "${TALVO_SODIUM_ARCHIVE};Threads::Threads")
  endif()
  if(TALVO_TELNET_ARCHIVE AND TALVO_ZLIB_ARCHIVE)
    set_target_properties(PkgConfig::LIBTELNET PROPERTIES
      INTERFACE_LINK_LIBRARIES "${TALVO_TELNET_ARCHIVE};${TALVO_ZLIB_ARCHIVE}")
  endif()
  if(TALVO_SQLITE_ARCHIVE)
    set_target_properties(SQLite::SQLite3 PROPERTIES IMPORTED_LOCATION "${TALVO_SQLITE_ARCHIVE}"
      INTERFACE_LINK_LIBRARIES "Threads::Threads;m;${CMAKE_DL_LIBS}")
  endif()
endfunction()
