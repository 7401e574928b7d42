#!/usr/bin/env bash
# MIME messages and mailboxes side by side with their peers: a 50 MB message
# with base64 and quoted-printable attachments (munpack), and a mailbox of
# 20,000 messages split into one file each (formail -s).
set -euo pipefail
source "$ULM_ROOT/tools/bench/lib.sh"
dir=$ULM_BENCH_DIR/mime
mkdir -p "$dir"

msg=$dir/big.eml
box=$dir/box.mbox
if [ ! -f "$msg" ] || [ ! -f "$box" ]; then
  python3 - "$msg" "$box" <<'PY'
import os, random, sys
from email.message import EmailMessage
from email.policy import SMTP
r = random.Random(50)
m = EmailMessage()
m['From'] = 'bench@example.org'; m['To'] = 'peer@example.org'; m['Subject'] = 'big'
m.set_content('Two large attachments follow.\n')
m.add_attachment(os.urandom(25 << 20), maintype='application', subtype='octet-stream', filename='noise.bin')
words = 'alpha beta gamma delta caf\u00e9 na\u00efve = equals \u00fcber'.split()
text = ''.join(' '.join(r.choice(words) for _ in range(12)) + '\n' for _ in range(400000))
m.add_attachment(text, subtype='plain', cte='quoted-printable', filename='text.txt')
open(sys.argv[1], 'wb').write(m.as_bytes(policy=SMTP))
with open(sys.argv[2], 'w') as f:
    for i in range(20000):
        f.write(f'From sender{i}@example.org Mon Jan  1 12:00:00 2024\n'
                f'From: sender{i}@example.org\nSubject: message {i}\nMessage-ID: <{i}@example.org>\n\n'
                + 'A line of the body.\n' * r.randrange(1, 20) + '\n')
PY
fi

ours() { rm -rf "$dir/ours" && mkdir -p "$dir/ours" && "$ULM_CLI" extract "$1" "$dir/ours" --type "$2" >/dev/null; }
peer_munpack() { rm -rf "$dir/peer" && mkdir -p "$dir/peer" && cd "$dir/peer" && munpack -q "$1" >/dev/null 2>&1; }
peer_formail() { rm -rf "$dir/peer" && mkdir -p "$dir/peer" && cd "$dir/peer" && formail -s sh -c 'cat > m.$FILENO' < "$1"; }
export -f ours peer_munpack peer_formail
export dir ULM_CLI

# Our output must match the peers' before anything is timed.
ours "$msg" 15
peer_munpack "$msg"
cmp -s "$dir/ours/noise.bin" "$dir/peer/noise.bin" || { echo "mime: noise.bin differs from munpack" >&2; exit 1; }
ours "$box" 1000
[ "$(ls "$dir/ours" | wc -l)" -eq 20000 ] || { echo "mime: the mailbox did not split into 20,000 messages" >&2; exit 1; }

side_by_side "MIME message, 50 MB base64 + QP (munpack)" "peer_munpack '$msg'" "ours '$msg' 15"
side_by_side "mailbox, 20,000 messages (formail -s)" "peer_formail '$box'" "ours '$box' 1000"
rm -rf "$dir/ours" "$dir/peer"
