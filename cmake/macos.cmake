# Cross build for macOS from Linux, with Zig 0.11's clang and the macOS
# SDK's headers and libSystem link stubs that Zig carries: what compiles and
# links here compiles and links on a Mac.  Nothing built this way runs on
# this machine.  Included by the toolchain file of each CPU, which sets
# CMAKE_SYSTEM_PROCESSOR and tuz_zig_target (Zig's -target):
# cmake/macos-x86_64.cmake and cmake/macos-arm64.cmake.  scripts/build-macos
# fetches Zig and uses them.
#
#   cmake -S . -B build-macos -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/macos-x86_64.cmake \
#       -DTUZ_ZIG=/path/to/zig
#
# CMake takes one program as the compiler, the archiver and the indexer, so
# each Zig command gets a wrapper script in the build folder
# (macos-zig.sh.in).  Zig's own archiver and indexer, since GNU ar's
# archives do not link for macOS.
set(CMAKE_SYSTEM_NAME Darwin)

set(TUZ_ZIG "$ENV{TUZ_ZIG}" CACHE FILEPATH "The zig 0.11 executable of the macOS cross build")
# The checks that CMake compiles in scratch projects reuse the compilers
# found here; only the build itself makes the wrappers.
get_property(tuz_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT tuz_in_try_compile)
    if(NOT EXISTS "${TUZ_ZIG}")
        message(FATAL_ERROR "The macOS cross build needs Zig 0.11: -DTUZ_ZIG=/path/to/zig "
                            "(scripts/build-macos fetches it); TUZ_ZIG is \"${TUZ_ZIG}\"")
    endif()
    set(tuz_zig_wrappers ${CMAKE_BINARY_DIR}/zig)
    foreach(tool "cc:cc -target ${tuz_zig_target}" "c++:c++ -target ${tuz_zig_target}" "ar:ar" "ranlib:ranlib")
        string(REGEX MATCH "^([^:]+):(.*)$" unused "${tool}")
        set(tuz_zig_command "${CMAKE_MATCH_2}")
        configure_file(${CMAKE_CURRENT_LIST_DIR}/macos-zig.sh.in ${tuz_zig_wrappers}/${CMAKE_MATCH_1}
                       @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endforeach()
    set(CMAKE_C_COMPILER ${tuz_zig_wrappers}/cc)
    set(CMAKE_CXX_COMPILER ${tuz_zig_wrappers}/c++)
    set(CMAKE_AR ${tuz_zig_wrappers}/ar CACHE FILEPATH "Archiver" FORCE)
    set(CMAKE_RANLIB ${tuz_zig_wrappers}/ranlib CACHE FILEPATH "Archive indexer" FORCE)
endif()
