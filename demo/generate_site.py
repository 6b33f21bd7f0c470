#!/usr/bin/env python3
"""Generates the demo catalogue that scripts/demo.sh serves with nginx.

A small e-book site in the shape booklist harvests: listing pages at
/page/N whose entries carry the greatwp-fp04-post-title anchor, an article
page per book, and one download-plugin page per book under dl/ID.html, which
nginx serves as /wp-content/plugins/ordown/down.php?id=ID. The catalogue
holds the cases a real site shows:

  - link pages: one 城通网盘 button each, one of them with two;
  - key pages: the 百度云盘 marker and one or two extraction codes (one key
    page also keeps a 城通网盘 button, which the marker makes the program
    ignore);
  - a title that the site's editor broke over two lines;
  - a title holding an HTML entity, which stays undecoded in the records;
  - a book whose download links have died: the title uses up a number;
  - a book whose download page is missing: nginx answers with the site's
    404 page, which yields nothing;
  - a download page encoded in GBK, which yields nothing.

The output depends on nothing but the arguments, so two runs give the same
bytes. With --expected DIR it also writes the BookList.txt and the console
text that a run of the dialogue over the given page range must produce, and
in DIR/cli the records file and standard error of the command line
(booklist FIRST LAST); the kept copies in demo/expected were made that way
for pages 1 to 3 and checked by hand.
"""

import argparse
import hashlib
import shutil
import sys
from dataclasses import dataclass, field
from pathlib import Path

SITE_NAME = "书香小站"
SITE_TAGLINE = "精校电子书 · EPUB / MOBI / AZW3 免费下载"

# What a book's download page offers.
LINKS = "links"  # 城通网盘 buttons
KEYS = "keys"  # the 百度云盘 button with extraction codes
DEAD = "dead"  # the title, but every link has died
MISSING = "missing"  # no download page at all: the server's 404 page
GBK = "gbk"  # a download page in GBK rather than UTF-8

MARKER = "百度云盘"


@dataclass
class Book:
    id: int
    title: str  # as the download page writes it between 《 and 》 (HTML)
    author: str
    category: str
    date: str
    kind: str = LINKS
    ways: int = 1  # number of links (LINKS) or codes (KEYS)
    ct_button_too: bool = False  # a KEYS page that still shows a 城通网盘 button
    size: str = "1.2 MB"
    summary: str = ""
    links: list = field(default_factory=list)
    codes: list = field(default_factory=list)


CATEGORIES = {
    "gudian": "古典文学",
    "xiaoshuo": "古典小说",
    "xiandai": "现代文学",
    "lishi": "历史",
    "zhexue": "诸子百家",
    "sanwen": "散文随笔",
}

# The listing pages, newest book first, as WordPress shows them.
PAGES = [
    [
        Book(4127, "浮生六记", "[清] 沈复", "sanwen", "2024-03-17", size="0.8 MB",
             summary="闺房记乐、闲情记趣、坎坷记愁、浪游记快，一部清代文人的自传体散文。"),
        Book(4123, "人间词话", "王国维", "gudian", "2024-03-15", KEYS, size="0.6 MB",
             summary="以“境界”说论词，近代最有影响的词话著作。"),
        # The editor pressed Enter inside the title: the record keeps the break.
        Book(4120, "资治通鉴（全二十册）\n胡三省音注本", "[宋] 司马光", "lishi", "2024-03-14",
             size="38.4 MB", summary="上起战国，下迄五代，编年体通史巨著，附胡三省音注。"),
        Book(4118, "呼兰河传", "萧红", "xiandai", "2024-03-12", ways=2, size="1.1 MB",
             summary="以童年回忆串起呼兰小城的风土人情。"),
        Book(4115, "城南旧事", "林海音", "xiandai", "2024-03-10", size="0.9 MB",
             summary="透过小英子的眼睛，看老北京城南的悲欢离合。"),
        Book(4111, "镜花缘", "[清] 李汝珍", "xiaoshuo", "2024-03-08", size="2.3 MB",
             summary="唐敖、多九公海外游历，见君子国、女儿国诸般奇事。"),
        Book(4109, "老残游记", "[清] 刘鹗", "xiaoshuo", "2024-03-07", size="1.0 MB",
             summary="晚清四大谴责小说之一，借游医老残之口写世道人心。"),
        Book(4106, "世说新语", "[南朝宋] 刘义庆", "gudian", "2024-03-05", MISSING,
             summary="记汉末至东晋名士言行，魏晋风度的百科全书。"),
        Book(4102, "边城", "沈从文", "xiandai", "2024-03-03", size="0.7 MB",
             summary="湘西茶峒，翠翠与傩送兄弟的故事。"),
        Book(4100, "骆驼祥子", "老舍", "xiandai", "2024-03-01", KEYS, size="1.3 MB",
             summary="北平人力车夫祥子三起三落的一生。"),
    ],
    [
        Book(4097, "朝花夕拾", "鲁迅", "xiandai", "2024-02-27", size="0.7 MB",
             summary="鲁迅回忆童年与青年时代的散文集。"),
        Book(4093, "唐诗三百首", "[清] 蘅塘退士", "gudian", "2024-02-25", GBK, size="1.5 MB",
             summary="流传最广的唐诗选本，收诗三百一十余首。"),
        Book(4090, "宋词三百首", "上彊村民", "gudian", "2024-02-23", KEYS, ways=2,
             ct_button_too=True, size="1.4 MB", summary="朱祖谋编选，以浑成为旨的宋词选本。"),
        Book(4086, "聊斋志异", "[清] 蒲松龄", "xiaoshuo", "2024-02-21", size="3.2 MB",
             summary="写鬼写妖高人一等，刺贪刺虐入骨三分。"),
        Book(4081, "儒林外史", "[清] 吴敬梓", "xiaoshuo", "2024-02-19", DEAD, size="2.6 MB",
             summary="中国古代讽刺小说的巅峰之作。"),
        Book(4079, "官场现形记", "[清] 李宝嘉", "xiaoshuo", "2024-02-17", size="3.0 MB",
             summary="晚清官场群丑图，谴责小说的代表作。"),
        Book(4075, "呐喊", "鲁迅", "xiandai", "2024-02-15", size="0.9 MB",
             summary="收《狂人日记》《孔乙己》《阿Q正传》等十四篇小说。"),
        Book(4072, "彷徨", "鲁迅", "xiandai", "2024-02-13", KEYS, size="0.8 MB",
             summary="收《祝福》《在酒楼上》《伤逝》等十一篇小说。"),
        # The entity stays as the page wrote it: nothing is decoded.
        Book(4070, "孙子兵法 &amp; 三十六计", "[春秋] 孙武", "zhexue", "2024-02-11",
             size="0.5 MB", summary="兵家经典合编，附历代注释选录。"),
        Book(4066, "道德经", "[春秋] 老子", "zhexue", "2024-02-09", size="0.4 MB",
             summary="五千言，道家思想的源头。"),
    ],
    [
        Book(4063, "庄子", "[战国] 庄周", "zhexue", "2024-02-07", size="1.1 MB",
             summary="逍遥游、齐物论，汪洋恣肆的先秦散文。"),
        Book(4059, "论语", "孔子弟子及再传弟子", "zhexue", "2024-02-05", KEYS, size="0.6 MB",
             summary="记孔子及其弟子言行，儒家首要经典。"),
        Book(4055, "孟子", "[战国] 孟轲", "zhexue", "2024-02-03", size="0.7 MB",
             summary="民贵君轻，性善之说，亚圣之书。"),
        Book(4052, "史记", "[汉] 司马迁", "lishi", "2024-02-01", size="9.8 MB",
             summary="史家之绝唱，无韵之离骚。"),
        Book(4048, "西游记", "[明] 吴承恩", "xiaoshuo", "2024-01-30", size="4.1 MB",
             summary="唐僧师徒西天取经，历九九八十一难。"),
        Book(4045, "水浒传", "[明] 施耐庵", "xiaoshuo", "2024-01-28", KEYS, size="4.6 MB",
             summary="一百单八将聚义梁山泊。"),
        Book(4041, "三国演义", "[明] 罗贯中", "xiaoshuo", "2024-01-26", size="4.4 MB",
             summary="滚滚长江东逝水，浪花淘尽英雄。"),
        Book(4038, "茶馆", "老舍", "xiandai", "2024-01-24", size="0.5 MB",
             summary="裕泰大茶馆里的五十年世事变迁。"),
        Book(4034, "雷雨", "曹禺", "xiandai", "2024-01-22", size="0.6 MB",
             summary="周、鲁两家三十年恩怨，在一个雷雨夜爆发。"),
        Book(4030, "家", "巴金", "xiandai", "2024-01-20", size="1.2 MB",
             summary="激流三部曲之一，高家大院里的青春与反抗。"),
    ],
]

PROMPT_FIRST = "起始页(>=1):"
PROMPT_LAST = "终止页(>=起始页[适度爬取,太多小心IP被封哦]):"
DONE_LINE = "爬取完毕,马上闪开!!!\n"


def digest(*parts):
    return hashlib.sha256("/".join(str(p) for p in parts).encode()).hexdigest()


def fill_download_ways(book):
    """Gives each book its links and codes, derived from its ID alone."""
    for n in range(book.ways):
        h = digest(book.id, n)
        if book.kind in (LINKS, GBK):
            book.links.append(
                f"https://url{10 + int(h[0:2], 16) % 80}.ctfile.example/f/"
                f"{20000000 + int(h[2:8], 16) % 9000000}-"
                f"{100000000 + int(h[8:16], 16) % 900000000}-{h[16:22]}"
                f"?p={1000 + int(h[22:26], 16) % 9000}")
        elif book.kind == KEYS:
            alphabet = "abcdefghjkmnpqrstuvwxyz23456789"
            book.codes.append("".join(alphabet[int(h[i:i + 2], 16) % len(alphabet)]
                                      for i in range(0, 8, 2)))
    if book.ct_button_too:
        # The marker on the page makes the program pass this link over.
        book.links.append(f"https://url31.ctfile.example/f/20{book.id}-5{book.id}-{digest(book.id)[:6]}")


for _page in PAGES:
    for _book in _page:
        fill_download_ways(_book)


def one_line(title):
    """The title as listings and headings show it: without the line break."""
    return title.replace("\n", "")


# ---------------------------------------------------------------------------
# Page templates

STYLE_SHEET = """\
body{margin:0;font:15px/1.7 "PingFang SC","Microsoft YaHei",sans-serif;color:#333;background:#f4f4f4}
a{color:#1a6fb5;text-decoration:none}a:hover{text-decoration:underline}
.greatwp-outer-wrapper{max-width:1140px;margin:0 auto;background:#fff}
.greatwp-site-header{padding:24px 30px;border-bottom:3px solid #1a6fb5}
.greatwp-site-title{margin:0;font-size:30px}.greatwp-site-description{margin:4px 0 0;color:#777}
.greatwp-nav-primary-menu{list-style:none;margin:12px 0 0;padding:0}
.greatwp-nav-primary-menu li{display:inline-block;margin-right:18px}
#greatwp-content-wrapper{display:flex;gap:30px;padding:24px 30px}
#greatwp-main-wrapper{flex:3}#greatwp-sidebar-wrapper{flex:1}
.greatwp-fp04-post{display:flex;gap:18px;padding:16px 0;border-bottom:1px solid #eee}
.greatwp-fp04-post-thumbnail img{width:110px;height:154px;object-fit:cover;background:#ddd}
.greatwp-fp04-post-title{margin:0 0 6px;font-size:19px}
.greatwp-fp04-post-footer span{margin-right:12px;color:#888;font-size:13px}
.greatwp-fp01-posts{display:flex;gap:12px;margin-bottom:18px}
.greatwp-fp01-post{flex:1;padding:12px;background:#eef4fa}
.greatwp-fp01-post-title{margin:0;font-size:16px}
.pagination .page-numbers{display:inline-block;padding:4px 10px;margin:16px 4px 0 0;border:1px solid #ddd}
.pagination .current{background:#1a6fb5;color:#fff}
.widget{margin-bottom:24px}.widget-title{font-size:16px;border-left:4px solid #1a6fb5;padding-left:8px}
.greatwp-site-footer{padding:18px 30px;color:#888;font-size:13px;border-top:1px solid #eee}
"""

DOWNLOAD_STYLE_SHEET = """\
body{margin:0;font:15px/1.7 "PingFang SC","Microsoft YaHei",sans-serif;color:#333;background:#eef1f5}
a{color:#1a6fb5;text-decoration:none}
.ordown-header{display:flex;justify-content:space-between;padding:14px 30px;background:#1a6fb5}
.ordown-header a{color:#fff;margin-left:16px}.ordown-logo a{margin:0;font-size:20px}
.ordown-main{max-width:860px;margin:30px auto;padding:24px 30px;background:#fff}
.ordown-post h2{margin:0 0 10px;font-size:22px}.ordown-info p{margin:2px 0;color:#666}
.ordown-box{margin-top:20px;padding:16px;border:1px dashed #c7d6e6}
.ordown-button{display:inline-block;margin:6px 10px 6px 0;padding:6px 22px;background:#e8552d;color:#fff;border-radius:3px}
.ordown-button.ordown-gray{background:#999}
.ordown-key{margin:6px 0;color:#c0392b}.ordown-dead{color:#999}
.ordown-tips{margin-top:16px;font-size:13px;color:#888}
.ordown-footer{text-align:center;color:#999;font-size:13px;padding-bottom:30px}
"""


def page_head(root, title, extra=""):
    return f"""<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<link rel='stylesheet' id='greatwp-style-css' href='{root}/wp-content/themes/greatwp/style.css?ver=1.2.6' type='text/css' media='all' />
<link rel="alternate" type="application/rss+xml" title="{SITE_NAME} &raquo; Feed" href="{root}/feed" />
{extra}<meta name="generator" content="WordPress 6.4.3" />
</head>
"""


def site_header(root):
    menu = "".join(f'<li class="menu-item"><a href="{root}/category/{slug}">{name}</a></li>'
                   for slug, name in CATEGORIES.items())
    return f"""<div class="greatwp-outer-wrapper">
<header id="greatwp-header" class="greatwp-site-header clearfix" itemscope="itemscope" itemtype="http://schema.org/WPHeader" role="banner">
<div class="site-branding">
<h1 class="greatwp-site-title"><a href="{root}/" rel="home">{SITE_NAME}</a></h1>
<p class="greatwp-site-description">{SITE_TAGLINE}</p>
</div>
<nav class="greatwp-main-navigation" id="greatwp-primary-navigation" role="navigation" aria-label="主菜单">
<ul id="greatwp-menu-primary-navigation" class="greatwp-nav-primary-menu menu"><li class="menu-item current-menu-item"><a href="{root}/">首页</a></li>{menu}</ul>
</nav>
</header>
"""


def sidebar(root):
    popular = [PAGES[0][2], PAGES[1][3], PAGES[2][4], PAGES[2][1], PAGES[0][0]]
    items = "\n".join(f'<li><a href="{root}/{b.id}.html" title="{b.author}">《{one_line(b.title)}》</a></li>'
                       for b in popular)
    cats = "\n".join(f'<li class="cat-item"><a href="{root}/category/{slug}">{name}</a></li>'
                     for slug, name in CATEGORIES.items())
    return f"""<aside id="greatwp-sidebar-wrapper" class="greatwp-sidebar-one-wrapper" role="complementary">
<div id="search-2" class="widget widget_search"><form role="search" method="get" class="greatwp-search-form" action="{root}/">
<input type="search" class="greatwp-search-field" placeholder="搜索书名、作者&hellip;" value="" name="s" />
<input type="submit" class="greatwp-search-submit" value="搜索" /></form></div>
<div id="popular-3" class="widget widget_popular"><h2 class="widget-title"><span>热门下载</span></h2>
<ul>
{items}
</ul></div>
<div id="categories-2" class="widget widget_categories"><h2 class="widget-title"><span>分类目录</span></h2>
<ul>
{cats}
</ul></div>
<div id="text-4" class="widget widget_text"><h2 class="widget-title"><span>下载说明</span></h2>
<div class="textwidget"><p>本站电子书均为网友分享的精校版本，提供城通网盘与网盘秘钥两种下载方式。若链接失效，请在文章下留言，我们会尽快补链。</p></div></div>
</aside>
"""


def site_footer(root):
    return f"""<footer id="greatwp-footer" class="greatwp-site-footer" role="contentinfo">
<p class="greatwp-copyright">Copyright &copy; 2024 <a href="{root}/">{SITE_NAME}</a> &nbsp;|&nbsp; 本站资源均收集自网络，仅供学习交流，请于下载后 24 小时内删除。</p>
<p class="greatwp-credit">Powered by <a href="https://wordpress.org/">WordPress</a> &nbsp;|&nbsp; GreatWP Theme</p>
</footer>
</div>
</body>
</html>
"""


def listing_entry(root, book):
    category = CATEGORIES[book.category]
    title = one_line(book.title)
    # The title anchor below is what booklist looks for on a listing page.
    return f"""<div id="post-{book.id}" class="greatwp-fp04-post post-{book.id} post type-post status-publish format-standard has-post-thumbnail category-{book.category}">
<div class="greatwp-fp04-post-thumbnail"><a href="{root}/{book.id}.html" title="永久链接：《{title}》"><img width="300" height="420" src="{root}/wp-content/uploads/{book.date[:4]}/{book.date[5:7]}/{book.id}-300x420.jpg" class="greatwp-fp04-post-thumbnail-img wp-post-image" alt="{title}" loading="lazy" /></a></div>
<div class="greatwp-fp04-post-details">
<h3 class="greatwp-fp04-post-title"><a href="{root}/{book.id}.html" rel="bookmark">《{title}》{book.author}</a></h3>
<div class="greatwp-fp04-post-footer"><span class="greatwp-fp04-post-author">{book.author}</span><span class="greatwp-fp04-post-date">{book.date}</span><span class="greatwp-fp04-post-categories"><a href="{root}/category/{book.category}" rel="category tag">{category}</a></span></div>
<div class="greatwp-fp04-post-snippet"><p>{book.summary}</p></div>
<div class="greatwp-fp04-post-read-more"><a href="{root}/{book.id}.html">阅读全文<span class="screen-reader-text"> 《{title}》</span></a></div>
</div>
</div>
"""


def featured(root):
    # The theme's slider shows a few books in another block; its anchors are
    # not the listing's, so they add no entries.
    picks = [PAGES[0][2], PAGES[1][2], PAGES[2][3]]
    items = "\n".join(
        f'<div class="greatwp-fp01-post"><h3 class="greatwp-fp01-post-title"><a href="{root}/{b.id}.html" rel="bookmark">《{one_line(b.title)}》</a></h3></div>'
        for b in picks)
    return f"""<div class="greatwp-featured-posts-area">
<h2 class="greatwp-featured-posts-heading"><span>编辑推荐</span></h2>
<div class="greatwp-fp01-posts">
{items}
</div>
</div>
"""


def pagination(root, number, last):
    parts = []
    if number > 1:
        parts.append(f'<a class="prev page-numbers" href="{root}/page/{number - 1}">&laquo; 上一页</a>')
    for n in range(1, last + 1):
        if n == number:
            parts.append(f'<span aria-current="page" class="page-numbers current">{n}</span>')
        else:
            parts.append(f'<a class="page-numbers" href="{root}/page/{n}">{n}</a>')
    if number < last:
        parts.append(f'<a class="next page-numbers" href="{root}/page/{number + 1}">下一页 &raquo;</a>')
    return ('<nav class="navigation pagination" aria-label="文章分页">\n'
            f'<h2 class="screen-reader-text">文章分页</h2>\n<div class="nav-links">{"".join(parts)}</div>\n</nav>\n')


def listing_page(root, number):
    books = PAGES[number - 1]
    links = ""
    if number > 1:
        links += f'<link rel="prev" href="{root}/page/{number - 1}" />\n'
    if number < len(PAGES):
        links += f'<link rel="next" href="{root}/page/{number + 1}" />\n'
    head = page_head(root, f"{SITE_NAME} &#8211; 第{number}页 &#8211; {SITE_TAGLINE}",
                     f'<link rel="canonical" href="{root}/page/{number}" />\n{links}')
    entries = "".join(listing_entry(root, b) for b in books)
    return (head
            + f'<body class="home blog paged paged-{number} greatwp-animated greatwp-fadein">\n'
            + site_header(root)
            + '<div id="greatwp-content-wrapper" class="greatwp-content-wrapper clearfix">\n'
            + '<main id="greatwp-main-wrapper" class="greatwp-main-wrapper" role="main">\n'
            + (featured(root) if number == 1 else "")
            + '<div class="greatwp-posts-wrapper" id="greatwp-posts-wrapper">\n'
            + '<h2 class="greatwp-posts-heading"><span>最新电子书</span></h2>\n'
            + '<div class="greatwp-posts-content">\n<div class="greatwp-fp04-posts">\n'
            + entries
            + '</div>\n</div>\n'
            + pagination(root, number, len(PAGES))
            + '</div>\n</main>\n'
            + sidebar(root)
            + '</div>\n'
            + site_footer(root))


def article_page(root, book):
    title = one_line(book.title)
    category = CATEGORIES[book.category]
    head = page_head(root, f"《{title}》{book.author} &#8211; {SITE_NAME}",
                     f'<link rel="canonical" href="{root}/{book.id}.html" />\n')
    return (head
            + f'<body class="post-template-default single single-post postid-{book.id} single-format-standard">\n'
            + site_header(root)
            + '<div id="greatwp-content-wrapper" class="greatwp-content-wrapper clearfix">\n'
            + '<main id="greatwp-main-wrapper" class="greatwp-main-wrapper" role="main">\n'
            + f'<article id="post-{book.id}" class="greatwp-post-singular post-{book.id} post type-post status-publish">\n'
            + f'<header class="entry-header"><h1 class="post-title entry-title">《{title}》{book.author}</h1>\n'
            + f'<div class="greatwp-entry-meta-single"><span>{book.date}</span> <span><a href="{root}/category/{book.category}" rel="category tag">{category}</a></span></div></header>\n'
            + '<div class="entry-content clearfix">\n'
            + f'<p><img class="aligncenter size-medium" src="{root}/wp-content/uploads/{book.date[:4]}/{book.date[5:7]}/{book.id}-300x420.jpg" alt="{title}" width="300" height="420" /></p>\n'
            + f'<p><strong>书名：</strong>{title}<br />\n<strong>作者：</strong>{book.author}<br />\n'
            + f'<strong>格式：</strong>EPUB / MOBI / AZW3<br />\n<strong>大小：</strong>{book.size}</p>\n'
            + f'<p><strong>内容简介：</strong>{book.summary}</p>\n'
            + f'<p style="text-align:center"><a class="ordown-post-button" href="{root}/wp-content/plugins/ordown/down.php?id={book.id}" target="_blank" rel="nofollow">下载地址</a></p>\n'
            + '</div>\n</article>\n</main>\n'
            + sidebar(root)
            + '</div>\n'
            + site_footer(root))


def download_page(root, book, charset="UTF-8"):
    """The download plugin's page for one book.

    Only a key page may hold the marker text: on any other download page it
    would turn every link record into a key record.
    """
    title = book.title
    buttons = []
    keys = []
    if book.kind in (LINKS, GBK):
        links = book.links
        for n, link in enumerate(links):
            label = "" if len(links) == 1 else ("（主线路）" if n == 0 else "（备用线路）")
            buttons.append(f'<a class="ordown-button" href="{link}" target="_blank">城通网盘</a>{label}')
        tips = "城通网盘请选择“普通下载”，无需注册登录；下载速度较慢时可换用备用线路。"
    elif book.kind == KEYS:
        for link in book.links:
            buttons.append(f'<a class="ordown-button" href="{link}" target="_blank">城通网盘</a>')
        for n, code in enumerate(book.codes):
            label = "" if len(book.codes) == 1 else ("（主链接）" if n == 0 else "（备用链接）")
            extra = "" if n == 0 else "&amp;line=2"
            buttons.append(f'<a class="ordown-button" href="{root}/wp-content/plugins/ordown/download1.php?id={book.id}{extra}" target="_blank">{MARKER}</a>{label}')
            keys.append(f'<p class="ordown-key"><strong>提取秘钥： </strong>{code}   </br>{label}</p>')
        tips = f"{MARKER}链接打开后输入上方提取秘钥即可保存；提示“链接不存在”时请留言补链。"
    else:  # DEAD
        buttons.append('<span class="ordown-dead">下载链接已失效，请在文章下方留言，我们会尽快补链。</span>')
        tips = "链接失效多为网盘审核所致，补链后会在文章页更新。"
    # A button back to the article uses another class, so it is no download way.
    buttons.append(f'<a class="ordown-button ordown-gray" href="{root}/{book.id}.html">返回文章</a>')
    return f"""<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="{charset}">
<meta name="robots" content="noindex,nofollow">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>《{one_line(title)}》下载 &#8211; {SITE_NAME}</title>
<link rel="stylesheet" href="{root}/wp-content/plugins/ordown/css/down.css?ver=2.3.1" type="text/css" media="all">
</head>
<body class="ordown-page">
<div class="ordown-header">
<div class="ordown-logo"><a href="{root}/">{SITE_NAME}</a></div>
<div class="ordown-nav"><a href="{root}/">首页</a><a href="{root}/category/{book.category}">{CATEGORIES[book.category]}</a><a href="{root}/{book.id}.html">返回文章</a></div>
</div>
<div class="ordown-main">
<div class="ordown-post">
<h2><a href="{root}/{book.id}.html">《{title}》</a></h2>
<div class="ordown-info">
<p><span>作者：</span>{book.author}</p>
<p><span>格式：</span>EPUB / MOBI / AZW3</p>
<p><span>大小：</span>{book.size}</p>
<p><span>更新：</span>{book.date}</p>
</div>
</div>
<div class="ordown-box">
<h3 class="ordown-box-title">下载地址</h3>
<div class="ordown-buttons">
{chr(10).join(buttons)}
</div>
{chr(10).join(keys)}
<div class="ordown-tips"><p>下载说明：{tips}</p><p>本站不存储任何文件，资源均来自网友分享，仅供学习交流。</p></div>
</div>
</div>
<div class="ordown-footer">Copyright &copy; 2024 {SITE_NAME} &nbsp;|&nbsp; Ordown 下载插件</div>
</body>
</html>
"""


def not_found_page(root):
    head = page_head(root, f"未找到页面 &#8211; {SITE_NAME}", '<meta name="robots" content="noindex,follow" />\n')
    return (head
            + '<body class="error404">\n'
            + site_header(root)
            + '<div id="greatwp-content-wrapper" class="greatwp-content-wrapper clearfix">\n'
            + '<main id="greatwp-main-wrapper" class="greatwp-main-wrapper" role="main">\n'
            + '<div class="greatwp-posts-wrapper">\n<h1 class="page-title">哎呀！这个页面找不到了。</h1>\n'
            + '<div class="page-content"><p>您要找的书可能已经下架，或者链接地址有误。试试搜索，或者从首页重新找起吧。</p>\n'
            + f'<p><a href="{root}/">&laquo; 返回首页</a></p></div>\n</div>\n</main>\n'
            + sidebar(root)
            + '</div>\n'
            + site_footer(root))


def write(path, text, encoding="utf-8"):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text.encode(encoding))


def generate_site(root, out):
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    write(out / "wp-content/themes/greatwp/style.css", STYLE_SHEET)
    write(out / "wp-content/plugins/ordown/css/down.css", DOWNLOAD_STYLE_SHEET)
    write(out / "404.html", not_found_page(root))
    for number in range(1, len(PAGES) + 1):
        write(out / "page" / f"{number}.html", listing_page(root, number))
    for book in (b for page in PAGES for b in page):
        write(out / f"{book.id}.html", article_page(root, book))
        if book.kind == MISSING:
            continue
        if book.kind == GBK:
            write(out / "dl" / f"{book.id}.html", download_page(root, book, "GBK"), "gbk")
        else:
            write(out / "dl" / f"{book.id}.html", download_page(root, book))


def expected_run(root, first, last):
    """The BookList.txt and console bytes of a run over pages first..last.

    Worked out from the catalogue data, not from its HTML: every title found
    on a download page takes the next number, and gets a record per link, or
    per code when the page holds the marker. Missing and GBK pages show no
    title. Pages outside the catalogue are the 404 page and yield nothing.
    """
    book_list = []
    console = [PROMPT_FIRST, PROMPT_LAST]
    count = 0
    for number in range(first, last + 1):
        if not 1 <= number <= len(PAGES):
            continue
        for book in PAGES[number - 1]:
            if book.kind in (MISSING, GBK):
                continue
            count += 1
            name = book.title + "》"  # the page's 》 belongs to the title
            if book.kind == KEYS:
                ways = [f"{root}/wp-content/plugins/ordown/download1.php?id={book.id}  {code}"
                        for code in book.codes]
            elif book.kind == LINKS:
                ways = book.links
            else:
                ways = []
            for way in ways:
                book_list.append(f"{count}.《{name}\n{way}\n")
                console.append(f"《{name} 完成\n\n")
    console.append(DONE_LINE)
    return "".join(book_list).encode(), "".join(console).encode()


def expected_cli_run(root, first, last):
    """The records file and standard error of `booklist FIRST LAST` over the
    catalogue: the same records as the dialogue's up to a missing download
    page, which the command line reports as a failure that ends its listing
    page; a download page with no record is a warning."""
    records = []
    stderr = []
    count = 0
    for number in range(first, last + 1):
        if not 1 <= number <= len(PAGES):
            continue
        for book in PAGES[number - 1]:
            if book.kind == MISSING:
                stderr.append(f"booklist: page {number}, book {book.id}: Get {root}/wp-content/plugins/"
                              f"ordown/down.php?id={book.id}: 404 Not Found "
                              f"(rest of page {number} skipped)\n")
                break
            if book.kind != GBK:
                count += 1  # the title takes a number, with or without records
            ways = []
            if book.kind == KEYS:
                ways = [f"{root}/wp-content/plugins/ordown/download1.php?id={book.id}  {code}"
                        for code in book.codes]
            elif book.kind == LINKS:
                ways = book.links
            if not ways:
                stderr.append(f"booklist: warning: page {number}, book {book.id}: "
                              "no record on the download page\n")
            records += [f"{count}.《{book.title}》\n{way}\n" for way in ways]
    return "".join(records).encode(), "".join(stderr).encode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--site-root", default="https://books.example",
                        help="scheme://host[:port] the program was built for")
    parser.add_argument("--out", type=Path, required=True, help="directory to fill (emptied first)")
    parser.add_argument("--expected", type=Path,
                        help="also write BookList.txt and console.txt of a run into this directory")
    parser.add_argument("--first", type=int, default=1)
    parser.add_argument("--last", type=int, default=3)
    args = parser.parse_args()
    root = args.site_root.rstrip("/")
    generate_site(root, args.out)
    if args.expected:
        book_list, console = expected_run(root, args.first, args.last)
        args.expected.mkdir(parents=True, exist_ok=True)
        (args.expected / "BookList.txt").write_bytes(book_list)
        (args.expected / "console.txt").write_bytes(console)
        records, stderr = expected_cli_run(root, args.first, args.last)
        (args.expected / "cli").mkdir(exist_ok=True)
        (args.expected / "cli" / "BookList.txt").write_bytes(records)
        (args.expected / "cli" / "stderr.txt").write_bytes(stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
