# Toolchain file of the macOS cross build for x86-64 (cmake/macos.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(tuz_zig_target x86_64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)
