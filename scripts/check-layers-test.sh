#!/usr/bin/env bash
# Seeds one violation at a time into a copy of the tree's checked files and expects
# scripts/check-layers.sh to refuse each, naming the seeded place; the copy as it is must pass.
# Each case: a name | the file to change (relative to the top) | what it expects in the check's
# output | the text appended to the file (\n for new lines; the file is created when missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
(cd "$root" && git ls-files -co --exclude-standard -z | grep -zvE '^(docs/images|fuzz/seeds)/' |
  xargs -0 cp --parents -t "$copy")

cases=(
  'include from a later layer|foundation/seed.cpp|foundation/ includes links/|#include "links/link_base.h"'
  'relative include into a later layer|foundation/seed.cpp|a relative include "../links/link_base.h"|#include "../links/link_base.h"'
  'relative include within one layer|channels/recording/seed.cpp|a relative include "../window/base_channel.h"|#include "../window/base_channel.h"'
  'relative include from its own folder|archive/seed.cpp|a relative include "./direct_access.h"|#include "./direct_access.h"'
  'Qt header in a Qt-free folder|decoders/seed.cpp|includes QString, a Qt header|#include <QString>'
  'Qt module path|links/seed.h|includes QtCore/QString, a Qt header|#include <QtCore/QString>'
  'Qt module header|platform/seed.cpp|includes QtCore, a Qt header|#include <QtCore>'
  'lower-case Qt header|archive/seed.cpp|includes qstring.h, a Qt header|#include <qstring.h>'
  'quoted Qt header|export/seed.cpp|includes QString, a Qt header|#include "QString"'
  'QCustomPlot in a Qt-free folder|channels/recording/seed.cpp|includes qcustomplot.h, a Qt header|#include <qcustomplot.h>'
  'Qt folder from a Qt-free one|archive/seed.cpp|archive/ includes archive/ui/|#include "archive/ui/archive_service.h"'
  'Qt-free recording part includes a window part|channels/recording/seed.cpp|channels/recording/ includes channels/window/|#include "channels/window/base_channel.h"'
  'one program includes another|review/seed.cpp|review/ includes transducer/, another program|#include "transducer/main_form.h"'
  'an .ipp file|foundation/seed.ipp|foundation/ includes decoders/|#include "decoders/decoder.h"'
  'an .inl file with a Qt header|links/seed.inl|includes QByteArray, a Qt header|#include <QByteArray>'
  'an .hpp file|platform/seed.hpp|platform/ includes foundation/|#include "foundation/timeouts.h"'
  'include through a macro|foundation/seed.cpp|an include through a macro|#define SEED_HEADER "links/link_base.h"\n#include SEED_HEADER'
  'include of a function-like macro|archive/seed.cpp|an include through a macro|#include SEED_PATH(links, link_base)'
  'new top folder with a source and no CMakeLists.txt|seedfolder/seed.cpp|folders missing from the layout table of docs/README.md: seedfolder|int seed();'
  'new top folder with a CMakeLists.txt|seedlib/CMakeLists.txt|folders missing from the layout table of docs/README.md: seedlib|add_library(seedlib STATIC seed.cpp)'
  'Qt-free library links Qt|foundation/CMakeLists.txt|foundation (foundation/ is Qt-free) links Qt6::Core, a Qt library|target_link_libraries(foundation PUBLIC Qt6::Core)'
  'Qt-free library links QCustomPlot|archive/CMakeLists.txt|links QCustomPlotQt6::QCustomPlotQt6, a Qt library|target_link_libraries(archive PRIVATE QCustomPlotQt6::QCustomPlotQt6)'
  'library links a later layer|links/CMakeLists.txt|links (links/) links decoders (decoders/), which comes after it in the order|target_link_libraries(links PRIVATE decoders)'
  'Qt-free library links a Qt library|decoders/CMakeLists.txt|decoders (decoders/) links platform_qt (platform/qt/), a Qt folder, and it is Qt-free|target_link_libraries(decoders PRIVATE platform_qt)'
  'library option of the helper links a later layer|export/CMakeLists.txt|links channels (|transducer_library(export_seed LIBS channels)'
  'program library links another program|configurator/CMakeLists.txt|links transducer_lib (transducer/), another program|target_link_libraries(configurator_lib PRIVATE transducer_lib)'
)

check() { "$copy/scripts/check-layers.sh" 2>&1; }
if ! out=$(check); then
  printf 'the copy of the tree does not pass as it is:\n%s\n' "$out" >&2
  exit 1
fi
failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r name file expect text <<<"$c"
  path="$copy/$file"
  existed=0
  if [ -e "$path" ]; then existed=1; cp -p "$path" "$path.seedkeep"; fi
  mkdir -p "$(dirname "$path")"
  printf '\n%b\n' "$text" >>"$path"
  if out=$(check); then
    echo "not refused: $name ($file)"
    failed=1
  elif ! grep -qF -- "$expect" <<<"$out"; then
    printf 'refused, but without "%s": %s (%s)\n%s\n' "$expect" "$name" "$file" "$out"
    failed=1
  fi
  if [ $existed = 1 ]; then mv -f "$path.seedkeep" "$path"; else rm -f "$path"; rmdir -p --ignore-fail-on-non-empty "$(dirname "$path")" 2>/dev/null || true; fi
done
if [ $failed = 1 ]; then exit 1; fi
echo "check-layers: ${#cases[@]} seeded violations, each refused"
