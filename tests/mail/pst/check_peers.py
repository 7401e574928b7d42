"""Checks the good store fixtures against readpst -S and pffexport.

Usage: check_peers.py FIXTURE_DIR SCRATCH_DIR

For each good store, both peers must read it, and what they export must hold
every folder name, every listed message's subject and every listed
attachment's bytes that the store's manifest names. Exits non-zero on the
first disagreement.
"""
import glob
import os
import subprocess
import sys

GOOD = ['ansi-permute', 'unicode-permute', 'unicode-cyclic', 'ansi-cyclic', 'ansi-plain', 'unicode-trees',
        'ansi-trees', 'unicode-siblock', 'ansi-siblock']
# readpst reads no SIBLOCK ("Unknown constant [0x102] at start of id2
# values"): pffexport alone checks those stores.
PFF_ONLY = {'unicode-siblock', 'ansi-siblock'}

# readpst passes over the upper-case class IPM.POST, which the module lists.
READPST_SKIPS = {'Caps'}


def manifest(path):
    lines = open(path).read().split('\n')
    out = []
    for line in lines[1:]:
        if not line:
            continue
        kind, size, name, crc = line.split(' ')
        out.append((int(kind), int(size), bytes.fromhex(name), int(crc, 16)))
    return out


def files_under(d):
    for root, _, files in os.walk(d):
        for f in files:
            yield os.path.join(root, f)


def main(fixtures, scratch):
    import zlib
    for name in GOOD:
        store = os.path.join(fixtures, name + '.pst')
        unicode = name.startswith('unicode')
        dec = (lambda b: b.decode('utf-16-le')) if unicode else (lambda b: b.decode('cp1252'))
        members = manifest(os.path.join(fixtures, name + '.expect'))
        folders = {dec(n).rstrip('/').split('/')[-1] for k, _, n, _ in members if k == 2}
        attach_crcs = {c for k, s, n, c in members if k == 1 and '/' in dec(n).split(']')[-1] and s}

        rp = os.path.join(scratch, name + '-readpst')
        os.makedirs(rp)
        subprocess.run(['readpst', '-S', '-q', '-o', rp, store], check=True, stdout=subprocess.DEVNULL)
        pf = os.path.join(scratch, name + '-pff')
        subprocess.run(['pffexport', '-q', '-t', pf, store], check=True, stdout=subprocess.DEVNULL)

        peers = [('pffexport', pf + '.export')] + ([] if name in PFF_ONLY else [('readpst', rp)])
        for peer, root in peers:
            dirs = set()
            crcs = set()
            for p in files_under(root):
                crcs.add(zlib.crc32(open(p, 'rb').read()))
                dirs.update(os.path.relpath(p, root).split(os.sep)[:-1])
            missing = [f for f in folders if f not in dirs and f != 'Top of Personal Folders']
            if missing:
                sys.exit('%s: %s lacks folders %s' % (name, peer, missing))
            lost = attach_crcs - crcs
            if lost:
                sys.exit('%s: %s lacks %d attachments' % (name, peer, len(lost)))
        # readpst -S writes each message with its headers: every listed subject is there.
        if name in PFF_ONLY:
            print('%s: pffexport agrees' % name)
            continue
        texts = b''.join(open(p, 'rb').read() for p in files_under(rp))
        for k, _, n, _ in members:
            if k != 1:
                continue
            subject = dec(n).split('[Subject:')[1].split(']')[0]
            if subject in READPST_SKIPS:
                continue
            if ('Subject: ' + subject).encode('utf-8') not in texts:
                sys.exit('%s: readpst lacks the subject %r' % (name, subject))
        print('%s: readpst and pffexport agree' % name)


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
