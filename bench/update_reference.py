#!/usr/bin/env python3
"""The data passes of a staged update done by the machine's own tools, timed
per phase, as the reference for update_run.py (one JSON object on standard
output):

- hashing:      `openssl dgst -md5` of the image (the source digest);
- copying:      per chunk, `dd` of the chunk's byte range into the drop box
                folder with `conv=fsync` (cp then sync, for a range), then
                `openssl dgst -md5` of the chunk (its manifest digest);
- securecopy:   per chunk, `openssl dgst -md5` of the chunk (the controller's
                check) and `dd` appending it to the partition's file;
- verification: `openssl dgst -md5` of the assembled file.

    update_reference.py IMAGE WORK_DIR CHUNK_BYTES
"""
import json
import os
import subprocess
import sys
import time


def timed(phases, phase, argv):
    start = time.monotonic()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    phases[phase] += time.monotonic() - start


def run(image, work, chunk):
    size = os.path.getsize(image)
    drop_box = os.path.join(work, "dropbox")
    partition = os.path.join(work, "partition")
    os.makedirs(drop_box, exist_ok=True)
    os.makedirs(partition, exist_ok=True)
    target = os.path.join(partition, "image")
    phases = {"hashing": 0.0, "copying": 0.0, "securecopy": 0.0, "verification": 0.0}
    start = time.monotonic()
    timed(phases, "hashing", ["openssl", "dgst", "-md5", image])
    offset, number = 0, 0
    while offset < size:
        length = min(chunk, size - offset)
        piece = os.path.join(drop_box, "FileChunk%d" % number)
        timed(phases, "copying",
              ["dd", "if=" + image, "of=" + piece, "bs=1M", "iflag=skip_bytes,count_bytes",
               "skip=%d" % offset, "count=%d" % length, "conv=fsync"])
        timed(phases, "copying", ["openssl", "dgst", "-md5", piece])
        timed(phases, "securecopy", ["openssl", "dgst", "-md5", piece])
        timed(phases, "securecopy",
              ["dd", "if=" + piece, "of=" + target, "bs=1M", "oflag=append", "conv=notrunc"])
        os.unlink(piece)
        offset += length
        number += 1
    timed(phases, "verification", ["openssl", "dgst", "-md5", target])
    wall = time.monotonic() - start
    os.unlink(target)
    return {"wall_s": wall, "phases_s": phases, "chunks": number}


if __name__ == "__main__":
    json.dump(run(sys.argv[1], sys.argv[2], int(sys.argv[3])), sys.stdout)
    print()
