#!/bin/bash
# The layering check itself: a tree with one fault of each kind must fail and
# name every offending file and include; the same tree without them passes.
set -u
CHECK="$(dirname "$0")/check.sh"
T=$(mktemp -d /tmp/duet-layering-XXXXXX)
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$T"/src/{core,tui,fs/highlight,config,ui/panes,app}
printf '#include "core/error.h"\n#include <vector>\n' > "$T/src/core/ok.h"
printf '#include "core/error.h"\n#include "tui/cell.h"\n' > "$T/src/tui/ok.cpp"
printf '#include "ui/model.h"\n#include "fs/entry.h"\n' > "$T/src/app/main.cpp"
printf '#include "duet_highlight.h"\n' > "$T/src/fs/highlight/local.cpp"
out=$(bash "$CHECK" "$T/src" 2>&1) || fail "a clean tree fails: $out"

printf '  #  include "ui/model.h"\n' > "$T/src/core/up.h"
printf '#include "config/config.h"\n' > "$T/src/tui/side.cpp"
printf '#include <tui/loop.h>\n' > "$T/src/fs/highlight/deep.cpp"
printf '#include "../ui/model.h"\n' > "$T/src/config/climb.cpp"
printf '#include "app/x.h"\n' > "$T/src/ui/panes/back.cpp"
printf '#include "./ui/model.h"\n' > "$T/src/fs/dot.cpp"
out=$(bash "$CHECK" "$T/src" 2>&1) && fail "a tree with faults passes"
for want in 'src/core/up.h:1 includes "ui/model.h": core may not use ui' \
            'src/tui/side.cpp:1 includes "config/config.h": tui may not use config' \
            'src/fs/highlight/deep.cpp:1 includes "tui/loop.h": fs may not use tui' \
            'src/config/climb.cpp:1 includes "../ui/model.h" (climbs out' \
            'src/ui/panes/back.cpp:1 includes "app/x.h": ui may not use app' \
            'src/fs/dot.cpp:1 includes "ui/model.h": fs may not use ui'; do
  [[ $out == *"$want"* ]] || fail "not reported: $want; got: $out"
done
[ "$(grep -c '^layering:' <<<"$out")" = 6 ] || fail "more than the six faults reported: $out"

# Rules inside the interface.
rm -f "$T"/src/core/up.h "$T"/src/tui/side.cpp "$T"/src/fs/highlight/deep.cpp "$T"/src/config/climb.cpp \
      "$T"/src/ui/panes/back.cpp "$T"/src/fs/dot.cpp
mkdir -p "$T"/src/ui/{draw,jobs,dialogs}
printf '#include "ui/panes/pane.h"\n' > "$T/src/ui/draw/pane.h"
printf '#include "ui/draw/pane.h"\n' > "$T/src/ui/jobs/view.cpp"
printf '#include "ui/jobs/view.h"\n#include "ui/draw/pane.h"\n' > "$T/src/ui/dialogs/d.cpp"
printf '#include "ui/jobs/jobs.h"\n#include "ui/dialogs/d.h"\n' > "$T/src/ui/model.cpp"
out=$(bash "$CHECK" "$T/src" 2>&1) || fail "rooms without a cycle fail: $out"
printf '#include "ui/model.h"\n' > "$T/src/ui/draw/styles.cpp"
printf '#include "ui/dialogs/texts.h"\n' > "$T/src/ui/jobs/end.cpp"
out=$(bash "$CHECK" "$T/src" 2>&1) && fail "draw using the model, and a cycle of rooms, pass"
[[ $out == *'src/ui/draw/styles.cpp:1:#include "ui/model.h": draw may not include the model'* ]] ||
  fail "draw's include of the model not reported: $out"
[[ $out == *'include each other in a cycle'*dialogs*jobs* || $out == *'include each other in a cycle'*jobs*dialogs* ]] ||
  fail "the cycle dialogs <-> jobs not reported: $out"
rm -f "$T"/src/ui/draw/styles.cpp "$T"/src/ui/jobs/end.cpp

mkdir -p "$T/src/newthing"
out=$(bash "$CHECK" "$T/src" 2>&1) && fail "an unknown folder passes"
[[ $out == *"src/newthing is not a known layer"* ]] || fail "unknown folder not named: $out"
echo "layering self-test ok"
