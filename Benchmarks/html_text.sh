#!/usr/bin/env bash
# HTML to text on a realistic page of 1 MiB and of 4 MiB and on a hostile
# page (5 MiB of unclosed "<a href"), our converter beside python3's
# html.parser walking the same text (the floor of a real HTML tokenizer).
# Prints the median milliseconds of each, the growth from 1 to 4 MiB and the
# ratio of python to ours.
#
#   Benchmarks/html_text.sh            BUILD_DIR=build/bench
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/bench}
work=$(mktemp -d "$PWD/build/html-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEPHRA_TESTS=OFF -DZEPHRA_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target HTMLTextBenchmark >/dev/null

python3 - "$work" <<'PY'
import random, sys
work = sys.argv[1]
random.seed(7)
words = "the of and to in a is that for it as was with be by on not he this are or his from at which but have".split()
def sentence(n):
    return " ".join(random.choice(words) for _ in range(n))
def block(i):
    return (f'<div class="post" id="p{i}"><h2 class="title">Section {i} &amp; more</h2>\n'
            f'<p>{sentence(40)} <a href="/articles/{i}?ref=home&amp;x=1">read {sentence(3)}</a> '
            f'{sentence(20)} &lt;code&gt; &#169; &nbsp;</p>\n'
            f'<ul><li>{sentence(6)}</li><li>{sentence(8)}</li><li><a href=\'#n{i}\'>{sentence(2)}</a></li></ul>\n'
            f'<!-- comment {i} --><script>var x{i} = "<p>{i}</p>";</script><br/>'
            f'<table><tr><td>{i}</td><td>{sentence(4)}</td></tr></table></div>\n')
def page(size):
    head = '<html><head><title>Benchmark page</title><style>body{color:red}</style></head><body><header><nav>menu</nav></header>\n'
    parts, total, i = [head], len(head), 0
    while total < size:
        b = block(i); parts.append(b); total += len(b); i += 1
    parts.append("</body></html>")
    return "".join(parts)
open(f"{work}/page-1MiB.html", "w").write(page(1 << 20))
open(f"{work}/page-4MiB.html", "w").write(page(4 << 20))
hostile = []
total = 0
while total < 5 << 20:
    hostile.append("<a href x ")
    total += 10
open(f"{work}/hostile-5MiB.html", "w").write("".join(hostile))
PY

ours=$("$build/Benchmarks/HTMLTextBenchmark" "$work/page-1MiB.html" "$work/page-4MiB.html" "$work/hostile-5MiB.html")
python3 - "$work" "$ours" <<'PY'
import statistics, sys, time
from html.parser import HTMLParser
work, ours = sys.argv[1], sys.argv[2]
class Walker(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.text = []
    def handle_data(self, data):
        self.text.append(data)
LIMIT = 60.0  # python's parser rescans unclosed tags; give up on it after this
def walk(path):
    import multiprocessing
    def run(queue):
        text = open(path).read()
        times = []
        for _ in range(3):
            start = time.perf_counter()
            walker = Walker(); walker.feed(text); walker.close()
            times.append((time.perf_counter() - start) * 1000)
        queue.put(statistics.median(times))
    queue = multiprocessing.Queue()
    worker = multiprocessing.Process(target=run, args=(queue,))
    worker.start()
    worker.join(LIMIT * 3)
    if worker.is_alive():
        worker.kill()
        return None
    return queue.get()
mine = {line.split()[0].rsplit("/", 1)[1]: float(line.split()[1]) for line in ours.splitlines()}
print(f"{'page':<20}{'ours ms':>10}{'python ms':>12}{'python/ours':>13}")
for name in ["page-1MiB.html", "page-4MiB.html", "hostile-5MiB.html"]:
    theirs = walk(f"{work}/{name}")
    if theirs is None:
        print(f"{name:<20}{mine[name]:>10.1f}{'> ' + str(int(LIMIT * 3000)):>12}{'> ' + str(int(LIMIT * 3000 / mine[name])):>13}")
    else:
        print(f"{name:<20}{mine[name]:>10.1f}{theirs:>12.1f}{theirs / mine[name]:>13.1f}")
print(f"growth 1 → 4 MiB (ours): {mine['page-4MiB.html'] / mine['page-1MiB.html']:.2f}×")
PY
