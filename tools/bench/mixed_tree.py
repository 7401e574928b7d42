#!/usr/bin/env python3
# mixed_tree.py ROOT SEED SMALL_FILES: writes the bench cases' mixed input:
# eight ~12.5 MB files of words, program code, numbers and noise, then
# SMALL_FILES small text files. The same seed gives the same bytes.
import os, random, sys

root, seed, small = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(root, exist_ok=True)
r = random.Random(seed)
vocab = [''.join(r.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(r.randrange(2, 11))) for _ in range(8000)]
code = bytearray()
for d in ('/usr/bin', '/usr/lib/x86_64-linux-gnu'):
    for name in sorted(os.listdir(d)):
        p = os.path.join(d, name)
        if os.path.isfile(p) and not os.path.islink(p) and len(code) < 32_000_000:
            code += open(p, 'rb').read()[:1_500_000]
for part in range(8):
    with open(os.path.join(root, f'part{part}.bin'), 'wb') as out:
        out.write(' '.join(r.choice(vocab) for _ in range(900_000)).encode()[:5_000_000])
        out.write(code[part * 4_000_000:(part + 1) * 4_000_000])
        out.write(','.join(str(i * 2654435761 % 4294967291) for i in range(300_000)).encode()[:2_500_000])
        out.write(r.randbytes(1_000_000))
for i in range(small):
    n = r.randrange(200, 20_000)
    open(os.path.join(root, f'small{i:03d}.txt'), 'w').write(' '.join(r.choice(vocab) for _ in range(n // 6)))
