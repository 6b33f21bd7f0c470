"""Makes store_v1.db, a catalogue store of schema version 1, with the
program of that version (store_v1.db was made so by a build of 62b781b,
the last commit whose store is of version 1): run from tests/ as

    BOOKLIST_BIN=<build of version 1>/booklist BOOKLIST_SITE_ROOT=https://books.example \
        python3 data/make_store_v1.py data/store_v1.db

The store holds what an upgrade must keep: a harvest of three listing pages
(links with references such as &amp;, a title with references, a key
record, a book of two titles, a book without a way, a book whose download
page failed), then an unfinished run that gave up on a failing listing
page, which the store keeps a checkpoint of."""

import pathlib
import shutil
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

from support.booklist import Site, run_cli  # noqa: E402
from support.http_server import Response  # noqa: E402
from support.pki import Pki  # noqa: E402


def serve(site):
    pages = [[12, 11, 10, 9], [8, 7, 6, 5], [4, 3, 2, 1]]
    for number, ids in enumerate(pages, 1):
        site.listing(number, ids)
    site.route("/page/4", Response(404))
    for book in range(1, 13):
        site.download(book, titles=["书%d》" % book],
                      links=["https://ct.example/f/%d?p=%d&amp;s=1" % (book, book)])
    site.download(12, titles=["Tom &amp; Jerry &lt;12&gt;》"],
                  links=["https://ct.example/f/12?a=1&amp;b=&#50;"])
    site.download(11, titles=["书11》"], codes=["c11"], marker=True)
    site.download(10, titles=["书10》", "续10》"],
                  links=["https://ct.example/f/10a", "https://ct.example/f/10b"])
    site.download(6, titles=["书6》"])
    site.route(site.download_path(7), Response(500))


def main(out):
    work = pathlib.Path(tempfile.mkdtemp(prefix="store-v1-"))
    pki = Pki()
    try:
        with Site(pki) as site:
            serve(site)
            base = ["-s", site.root, "--retries", "0", "--db", "books.db"]
            first = run_cli(base + ["-o", "out", "1"], work, env=site.env())
            assert first.returncode == 1, first.stderr  # book 7 failed
            site.route("/page/2", Response(500))
            part = run_cli(base + ["--max-failed-pages", "1", "-o", "part",
                                   "1"], work, env=site.env())
            assert part.returncode == 1, part.stderr
        shutil.copyfile(work / "books.db", out)
    finally:
        shutil.rmtree(work)
        pki.close()


if __name__ == "__main__":
    main(sys.argv[1])
