#!/usr/bin/env bash
# The README's unattended kiosk line, run as written, with the kiosk replaced by a
# program that prints what it was given: values with blanks, quotes and dollar
# signs must arrive inside the environment exactly as they were set.
set -euo pipefail
cd "$(dirname "$0")/../.."

show='printf "%s|%s|%s\n" "$OSTREL_OCULAN_URL" "$OSTREL_OCULAN_PROJECT" "${OSTREL_TEST_ODD:-}"'
got=$(OSTREL_OCULAN_URL=gw:8443 OSTREL_OCULAN_PROJECT='Line 1' OSTREL_TEST_ODD="it's \$HOME  and \"more\"" \
    ./dev.sh shell sh -c "$show")
want="gw:8443|Line 1|it's \$HOME  and \"more\""
if [ "$got" != "$want" ]; then
    echo "dev.sh shell forwarded the environment wrongly:"
    echo "  got:  $got"
    echo "  want: $want"
    echo "0 passed, 1 failed"
    exit 1
fi
echo "1 passed, 0 failed"
