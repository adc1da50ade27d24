"""How much two threads gain over one with two cancellers (the GIL is
released while frames run). Prints the times and the speedup.

    python3 python/bench/two_threads.py [SECONDS_OF_AUDIO [MS_PER_CALL]]
"""

import sys
import threading
import time

import numpy as np

import tamvox


def main() -> None:
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 30.0
    chunk = int(float(sys.argv[2]) * 16) if len(sys.argv) > 2 else 1600
    rng = np.random.default_rng(1)
    n = int(seconds * tamvox.SAMPLE_RATE)
    ref = (rng.standard_normal(n) * 3000).astype(np.int16)
    mic = (np.convolve(ref, [0.0] * 40 + [0.5])[:n] + rng.standard_normal(n) * 30).astype(np.int16)

    def run() -> None:
        aec = tamvox.EchoCanceller()
        for i in range(0, n, chunk):
            aec.process(mic[i:i + chunk], ref[i:i + chunk])

    run()  # warm-up
    best_one, best_two = float("inf"), float("inf")
    for _ in range(3):
        start = time.perf_counter()
        run()
        run()
        best_one = min(best_one, time.perf_counter() - start)
        threads = [threading.Thread(target=run) for _ in range(2)]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        best_two = min(best_two, time.perf_counter() - start)
    print(f"two cancellers, {seconds:g} s of audio each, {chunk / 16:g} ms a call: one after the other {best_one:.3f} s, "
          f"in two threads {best_two:.3f} s, speedup {best_one / best_two:.2f}x")


if __name__ == "__main__":
    main()
