#!/usr/bin/env bash
# Builds mirevolt_texture_quality and runs it on textures of Debian's extremetuxracer-data
# package (installed when missing): opaque terrain, sky and preview pictures as DXT1, cut-out
# objects and interface pictures with alpha as DXT5. Needs libstb-dev, libnvtt-bin and
# ImageMagick for the peers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh extremetuxracer-data libstb-dev libnvtt-bin imagemagick >/dev/null
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMIREVOLT_BENCH=ON -DBUILD_TESTING=OFF \
    >/dev/null
cmake --build build-bench --target mirevolt_texture_quality -j2 >/dev/null
e=/usr/share/games/etr
build-bench/bench/mirevolt_texture_quality \
    DXT1 $e/terrains/rock01.png $e/terrains/grass01.png $e/terrains/snow01.png \
    $e/terrains/ice01.png $e/terrains/pave01.png $e/terrains/mud01.png \
    $e/env/etr/sunny/front.png $e/courses/extras/laberinto/preview.png \
    DXT5 $e/objects/herring.png $e/objects/shrub.png $e/objects/snowy_tree1.png \
    $e/objects/flag.png $e/textures/menu_title.png $e/textures/snow1.png \
    $e/objects/tree_barren2.png
