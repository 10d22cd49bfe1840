#!/bin/bash
# The README's build recipe builds the daemon with a compiler, CMake and
# Ninja alone: with GoogleTest and Google Benchmark out of CMake's reach, the
# recipe builds build/net/tuz_dhcpd; the tests need GoogleTest only, and the
# benchmarks alone need Google Benchmark.
source "$(dirname "$0")/package_lib.sh"

recipe='cmake -S . -B build -G Ninja -DBUILD_TESTING=OFF && cmake --build build'
grep -qF "$recipe" "$TUZ_ROOT/README.md" || fail "the README does not give the recipe: $recipe"
grep -qF 'build/net/tuz_dhcpd' "$TUZ_ROOT/README.md" || fail "the README does not say where the daemon lands"

without=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
# configure NAME ARGS...: configures a build of its own in $TMP/NAME.
configure() {
    local name=$1
    shift
    cmake -S "$TUZ_ROOT" -B "$TMP/$name" -G Ninja "$@" >"$TMP/$name.log" 2>&1
}
configure recipe -DBUILD_TESTING=OFF "${without[@]}" ||
    fail "the recipe does not configure without GoogleTest and Google Benchmark: $(cat "$TMP/recipe.log")"
cmake --build "$TMP/recipe" >"$TMP/recipe.log" 2>&1 || fail "the recipe does not build: $(tail "$TMP/recipe.log")"
[ -x "$TMP/recipe/net/tuz_dhcpd" ] || fail "the recipe built no net/tuz_dhcpd"
configure tests -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON ||
    fail "the tests need Google Benchmark: $(grep -A3 'CMake Error' "$TMP/tests.log")"

# The same switch makes CMake refuse where a package is required, so that
# the two checks above do see what the build asks for.
! configure tests-only "${without[@]}" || fail "the tests configure without GoogleTest"
grep -q 'CMAKE_DISABLE_FIND_PACKAGE_GTest' "$TMP/tests-only.log" || fail "$(cat "$TMP/tests-only.log")"
! configure bench -DBUILD_TESTING=OFF -DTUZ_BENCH=ON "${without[@]}" ||
    fail "the benchmarks configure without Google Benchmark"
grep -q 'CMAKE_DISABLE_FIND_PACKAGE_benchmark' "$TMP/bench.log" || fail "$(cat "$TMP/bench.log")"
echo "ok: the recipe builds net/tuz_dhcpd with neither GoogleTest nor Google Benchmark"
