# A quicker start for the programs that every call spawns (the host and the
# door). The dynamic linker's work (loading each shared library, then
# looking up every symbol of the C++ runtime) was most of each start's own
# time:
#
# talvo_quick_start(TARGET) links the C++ runtime (libstdc++, libgcc) into
# the program itself, and libuv's static archive where it links libuv. Only
# for a program that loads no shared library of C++ and none that links
# libuv itself (the door, and vindel-host, which leaves serve to
# vindel-host-serve): two runtimes or two event loop libraries in one
# process must not meet. vindel-host-serve loads toml++, which brings the
# shared C++ runtime, and libwebsockets, which links the shared libuv.
#
# talvo_prefer_static_archives() makes the imported targets of libsodium,
# libtelnet (with its zlib) and SQLite link their static archives where the
# system has them, so the host loads none of them at start. It also makes
# talvo_libuv, the target to link libuv by: shared, as libraries that take
# the host's event loop (the web terminal's) link it too and must share one
# copy, or the static archive in a program that talvo_quick_start made.
#
# The sanitizer and fuzzing builds keep everything shared: their runtimes
# expect it.
function(talvo_quick_start target)
  if(NOT TALVO_SANITIZE AND NOT TALVO_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    set_target_properties(${target} PROPERTIES TALVO_STATIC_LIBUV ON)
  endif()
endfunction()

function(talvo_prefer_static_archives)
  add_library(talvo_libuv INTERFACE)
  find_library(TALVO_LIBUV_ARCHIVE NAMES libuv_a.a libuv.a)
  if(TALVO_LIBUV_ARCHIVE AND NOT TALVO_SANITIZE AND NOT TALVO_FUZZ)
    # The property is looked up on the program being linked.
    target_link_libraries(talvo_libuv INTERFACE
      "$<IF:$<BOOL:$<TARGET_PROPERTY:TALVO_STATIC_LIBUV>>,${TALVO_LIBUV_ARCHIVE};Threads::Threads;${CMAKE_DL_LIBS};rt,PkgConfig::LIBUV>")
    target_include_directories(talvo_libuv INTERFACE ${LIBUV_INCLUDE_DIRS})
  else()
    target_link_libraries(talvo_libuv INTERFACE PkgConfig::LIBUV)
  endif()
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
