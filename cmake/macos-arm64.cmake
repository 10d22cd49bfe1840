# Toolchain file of the macOS cross build for arm64, Apple silicon
# (cmake/macos.cmake).
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(tuz_zig_target aarch64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)
