"""The benchmark catalogue: a generated site in the shape booklist harvests.

    site = write_site(out_dir, "https://127.0.0.1:8443", pages=20, books=20)
    site.urls(1, 20)      # the addresses a crawl of pages 1..20 requests
    site.records(1, 20)   # the records it must append to BookList.txt

Listing pages are written as page/N.html and download pages as dl/ID.html;
bench/nginx.conf.in maps /page/N and down.php?id=ID onto them. Listing page N
holds `books` entries; each download page is about 30 KB of WordPress-like
HTML around its title anchor, with one or two 城通网盘 buttons, or with the
百度云盘 marker and one or two extraction codes. With `big_page` set, listing
page BIG_PAGE holds one book whose download page is exactly that many bytes
(the memory benchmark). The same arguments always give the same bytes.

write_hostile adds what a hostile site serves: listing pages of BIG_LISTING
bytes that list the books of the ordinary pages (bigpage/N.html), and
listing pages whose every book's download page is one gzip bomb
(bombpage/N.html, bomb.gz).

write_growing makes a catalogue that lists its newest books first, as it
stands before and after `added` books appear at its front (the store
benchmark); write_listing serves one or the other:

    before, after = write_growing(out_dir, root, pages=200, books=20, added=5)
    write_listing(out_dir, after)   # the site now lists the new books first
"""

import random
import zlib
from dataclasses import dataclass
from pathlib import Path

BIG_PAGE = 9000  # the listing page of the memory benchmark
BIG_BOOK = 900000
DOWNLOAD_PAGE_BYTES = 30 * 1024

PHRASES = [
    "本书为精校版本", "排版清晰", "适合在电子阅读器上阅读", "全书共分上下两卷",
    "作者以细腻的笔触", "描绘了一个时代的风云变幻", "书中人物众多", "情节跌宕起伏",
    "被誉为近代文学的经典之作", "本版附有详细注释与导读", "方便读者理解原文",
    "下载后请用常见阅读软件打开", "如遇乱码请更换编码", "文件格式为 EPUB、MOBI 与 AZW3",
    "本站资源均收集自网络", "仅供学习交流", "请支持正版图书", "历代评点者众多",
]
SURNAMES = "赵钱孙李周吴郑王冯陈褚卫蒋沈韩杨朱秦尤许何吕施张孔曹严华金魏陶姜"
TITLE_CHARS = "山河风月春秋长安旧梦江湖夜雨星辰大海故园人间草木书剑天涯明灯孤城远行"
CODE_ALPHABET = "abcdefghjkmnpqrstuvwxyz23456789"

STYLE = """body{margin:0;font:15px/1.7 "PingFang SC","Microsoft YaHei",sans-serif;color:#333}
a{color:#1a6fb5;text-decoration:none}.ordown-main{max-width:860px;margin:30px auto}
.ordown-box{margin-top:20px;padding:16px;border:1px dashed #c7d6e6}
.ordown-button{display:inline-block;margin:6px 10px 6px 0;padding:6px 22px;background:#e8552d;color:#fff}
.ordown-key{margin:6px 0;color:#c0392b}.ordown-tips{margin-top:16px;font-size:13px;color:#888}
"""


@dataclass
class Book:
    id: int
    title: str
    links: list
    codes: list  # a key page when not empty


def paragraph(rng, words=40):
    text = "，".join(rng.choice(PHRASES) for _ in range(words // 4))
    return f'<p class="ordown-intro" data-id="{rng.randrange(10**6)}">{text}。</p>\n'


def make_book(rng, book_id):
    title = "".join(rng.choice(TITLE_CHARS) for _ in range(rng.randint(2, 6)))
    ways = 2 if rng.random() < 0.2 else 1
    if rng.random() < 0.25:
        codes = ["".join(rng.choice(CODE_ALPHABET) for _ in range(4)) for _ in range(ways)]
        return Book(book_id, title, [], codes)
    links = [f"https://url{rng.randint(10, 89)}.ctfile.example/f/{rng.randrange(10**8)}-"
             f"{rng.randrange(10**9)}-{rng.randrange(16**6):06x}" for _ in range(ways)]
    return Book(book_id, title, links, [])


def download_page(root, book, size, rng):
    """The download plugin's page for `book`, padded to exactly `size` bytes."""
    head = (f'<!DOCTYPE html>\n<html lang="zh-CN">\n<head>\n<meta charset="UTF-8">\n'
            f"<title>《{book.title}》下载 - 书香小站</title>\n<style>\n{STYLE}</style>\n</head>\n"
            f'<body>\n<div class="ordown-main">\n<div class="ordown-post">\n'
            f'<h2><a href="{root}/{book.id}.html">《{book.title}》</a></h2>\n'
            f'<div class="ordown-info"><p>作者：{rng.choice(SURNAMES)}{rng.choice(SURNAMES)}</p>'
            f"<p>大小：{rng.randint(3, 90) / 10} MB</p></div>\n</div>\n"
            f'<div class="ordown-box">\n')
    if book.codes:
        head += (f'<a class="ordown-button" href="{root}/wp-content/plugins/ordown/download1.php?id={book.id}"'
                 f' target="_blank">百度云盘</a>\n')
        for code in book.codes:
            head += f'<p class="ordown-key"><strong>提取秘钥： </strong>{code}   </br></p>\n'
    for link in book.links:
        head += f'<a class="ordown-button" href="{link}" target="_blank">城通网盘</a>\n'
    head += '</div>\n<div class="ordown-tips">\n'
    tail = "</div>\n</div>\n</body>\n</html>\n"
    body = []
    length = len(head.encode()) + len(tail.encode())
    # Paragraphs are built once and repeated, so a 64 MiB page is quick to make.
    block = "".join(paragraph(rng) for _ in range(16)).encode()
    need = size - length
    if need < 0:
        raise ValueError(f"download page of {size} bytes is too small")
    while need >= len(block):
        body.append(block)
        need -= len(block)
    pad = b"<!--" + b"-" * max(0, need - 7) + b"-->" if need >= 7 else b" " * need
    body.append(pad)
    return head.encode() + b"".join(body) + tail.encode()


def listing_page(root, number, books):
    entries = "".join(
        f'<article class="greatwp-fp04-post post-{b.id}">\n'
        f'<h3 class="greatwp-fp04-post-title"><a href="{root}/{b.id}.html" rel="bookmark">《{b.title}》</a></h3>\n'
        f'<div class="greatwp-fp04-post-snippet"><p>{PHRASES[b.id % len(PHRASES)]}</p></div>\n'
        f"</article>\n" for b in books)
    return (f'<!DOCTYPE html>\n<html lang="zh-CN">\n<head>\n<meta charset="UTF-8">\n'
            f"<title>书香小站 &#8211; 第{number}页</title>\n</head>\n<body>\n<main>\n{entries}"
            f'<nav class="pagination"><a href="{root}/page/{number + 1}">下一页</a></nav>\n'
            f"</main>\n</body>\n</html>\n").encode()


class Site:
    def __init__(self, root, listing):
        self.root = root
        self.listing = listing  # page number -> [Book]

    def urls(self, first, last):
        out = []
        for n in range(first, last + 1):
            out.append(f"{self.root}/page/{n}")
            out += [f"{self.root}/wp-content/plugins/ordown/down.php?id={b.id}"
                    for b in self.listing.get(n, [])]
        return out

    def records(self, first, last):
        """BookList.txt of a crawl of pages first..last."""
        out, count = [], 0
        for n in range(first, last + 1):
            for b in self.listing.get(n, []):
                count += 1
                if b.codes:
                    bd = f"{self.root}/wp-content/plugins/ordown/download1.php?id={b.id}"
                    out += [f"{count}.《{b.title}》\n{bd}  {code}\n" for code in b.codes]
                else:
                    out += [f"{count}.《{b.title}》\n{link}\n" for link in b.links]
        return "".join(out).encode()


def write_site(out, root, pages=20, books=20, big_page=0):
    out = Path(out)
    (out / "page").mkdir(parents=True, exist_ok=True)
    (out / "dl").mkdir(parents=True, exist_ok=True)
    rng = random.Random(20240317)
    listing = {}
    for n in range(1, pages + 1):
        listing[n] = [make_book(rng, 1000 * n + i) for i in range(books)]
        for b in listing[n]:
            (out / "dl" / f"{b.id}.html").write_bytes(download_page(root, b, DOWNLOAD_PAGE_BYTES, rng))
    if big_page:
        big = Book(BIG_BOOK, "大部头", ["https://url42.ctfile.example/f/42-42-abcdef"], [])
        listing[BIG_PAGE] = [big]
        (out / "dl" / f"{big.id}.html").write_bytes(download_page(root, big, big_page, rng))
    for n, entries in listing.items():
        (out / "page" / f"{n}.html").write_bytes(listing_page(root, n, entries))
    return Site(root, listing)


BOMB_PAGE_BOOKS = 20
BOMB_BOOK = 700000


def bomb(decoded_bytes):
    """A gzip member that decodes to `decoded_bytes` spaces: about a
    thousandth of that on the wire."""
    z = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    chunk = b" " * (1 << 20)
    out = []
    left = decoded_bytes
    while left > 0:
        out.append(z.compress(chunk[:min(left, len(chunk))]))
        left -= min(left, len(chunk))
    out.append(z.flush())
    return b"".join(out)


def write_hostile(out, site, big_roots, bomb_roots, big_listing, big_pages, bomb_pages,
                  bomb_bytes):
    """For each NAME -> root of `big_roots`, listing pages 1..big_pages of
    `big_listing` bytes each in bigpage-NAME/, listing the books of the
    ordinary page of the same number under that root; for each of
    `bomb_roots`, listing pages 1..bomb_pages in bombpage-NAME/ whose books
    all share one gzip bomb of `bomb_bytes` decoded bytes (bomb.gz, served
    as it is with Content-Encoding: gzip). Returns NAME -> the Site of each
    root's big pages."""
    out = Path(out)
    sites = {}
    for name, root in big_roots.items():
        (out / f"bigpage-{name}").mkdir(parents=True, exist_ok=True)
        for n in range(1, big_pages + 1):
            page = listing_page(root, n, site.listing[n])
            # The padding is a comment among the entries, as a page heavy
            # with markup would have.
            cut = page.index(b"<nav")
            filler = b"<!--" + b"x" * (big_listing - len(page) - 7) + b"-->"
            (out / f"bigpage-{name}" / f"{n}.html").write_bytes(page[:cut] + filler + page[cut:])
        sites[name] = Site(root, {n: site.listing[n] for n in range(1, big_pages + 1)})
    for name, root in bomb_roots.items():
        (out / f"bombpage-{name}").mkdir(parents=True, exist_ok=True)
        for n in range(1, bomb_pages + 1):
            books = [Book(BOMB_BOOK + 100 * n + i, "炸弹", [], []) for i in range(BOMB_PAGE_BOOKS)]
            (out / f"bombpage-{name}" / f"{n}.html").write_bytes(listing_page(root, n, books))
    (out / "bomb.gz").write_bytes(bomb(bomb_bytes))
    return sites


GROWING_FIRST_ID = 500000  # the oldest book of write_growing's catalogue


def write_listing(out, site):
    """Writes the listing pages of `site` into out/page/, over any there."""
    out = Path(out)
    (out / "page").mkdir(parents=True, exist_ok=True)
    for n, entries in site.listing.items():
        (out / "page" / f"{n}.html").write_bytes(listing_page(site.root, n, entries))


def write_growing(out, root, pages=200, books=20, added=5):
    """A catalogue of pages x books books that lists its newest first (the
    highest ID), and the same catalogue after `added` newer books appeared
    at its front: every book moves on by `added` places, so the last ones
    of each page open the next, and the catalogue gains a page. Writes every
    book's download page and the listing pages as they stand before;
    returns the Site before and the Site after."""
    out = Path(out)
    (out / "dl").mkdir(parents=True, exist_ok=True)
    rng = random.Random(20240501)
    total = pages * books + added
    # Newest first: the first `added` are the books that appear later.
    everything = [make_book(rng, GROWING_FIRST_ID + total - 1 - k) for k in range(total)]
    for b in everything:
        (out / "dl" / f"{b.id}.html").write_bytes(download_page(root, b, DOWNLOAD_PAGE_BYTES, rng))

    def paged(books_in_order):
        return {n + 1: books_in_order[at:at + books]
                for n, at in enumerate(range(0, len(books_in_order), books))}

    before = Site(root, paged(everything[added:]))
    after = Site(root, paged(everything))
    write_listing(out, before)
    return before, after
