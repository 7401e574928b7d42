#!/usr/bin/env bash
# Forwarded multiparts without their own closing delimiter line: messages of
# 5, 10 and 20 MB whose every part is a message/rfc822 holding a multipart
# that the outer delimiter cuts off, beside their twins with every closing
# line. The listing must cost the same per byte at every size, closed or not
# (munpack lists the same files as a yardstick). Each forward has a boundary
# of its own, as mail programs write them: a search for one that never
# closes finds nothing until the end of its part.
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
dir=$ULM_BENCH_DIR/mime-forwarded
mkdir -p "$dir"

for mb in 5 10 20; do
  [ -f "$dir/open-$mb.eml" ] && [ -f "$dir/closed-$mb.eml" ] && continue
  python3 - "$dir" "$mb" <<'PY'
import sys
dir, mb = sys.argv[1], int(sys.argv[2])
def message(closed):
    out = [b'From: bench@example.org\nTo: peer@example.org\nSubject: forwards\nMIME-Version: 1.0\n'
           b'Content-Type: multipart/mixed; boundary="outer"\n\n']
    size, i = 0, 0
    while size < mb << 20:
        inner = (b'--outer\nContent-Type: message/rfc822\n\n'
                 b'From: sender%d@example.org\nSubject: forwarded %d\nMIME-Version: 1.0\n'
                 b'Content-Type: multipart/mixed; boundary="inner-%d"\n\n'
                 b'--inner-%d\nContent-Type: text/plain\n\nthe forwarded text of message %d\n'
                 b'--inner-%d\nContent-Type: application/octet-stream; name="a%d.bin"\n'
                 b'Content-Transfer-Encoding: base64\n\n' % (i, i, i, i, i, i, i)
                 + b'QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0\n' * 10
                 + (b'--inner-%d--\n' % i if closed else b''))
        out.append(inner)
        size += len(inner)
        i += 1
    out.append(b'--outer--\n')
    return b''.join(out)
for closed in (True, False):
    open('%s/%s-%d.eml' % (dir, 'closed' if closed else 'open', mb), 'wb').write(message(closed))
PY
done

list() { "${CLI:-$ULM_CLI}" list "$1" --type 15 >/dev/null; }
peer_munpack() { rm -rf "$dir/peer" && mkdir -p "$dir/peer" && cd "$dir/peer" && munpack -q "$1" >/dev/null 2>&1; }
export -f list peer_munpack
export dir ULM_CLI

for mb in 5 10 20; do
  read -r t_closed t_open < <(interleaved ":" "list '$dir/closed-$mb.eml'" "list '$dir/open-$mb.eml'")
  printf '%-48s closed %8.3fs  open %8.3fs  open/closed %5.2f\n' "forwarded multiparts, $mb MB" \
    "$t_closed" "$t_open" "$(echo "$t_open / $t_closed" | bc -l)"
done
read -r t_peer t_ours < <(interleaved ":" "peer_munpack '$dir/open-5.eml'" "list '$dir/open-5.eml'")
ratio "forwarded, 5 MB without closing lines (munpack)" "$t_peer" "$t_ours"
rm -rf "$dir/peer"
