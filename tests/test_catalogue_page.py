"""--dump --format html: the catalogue as one page, opened from the disk in
headless Chromium as a reader opens it. The page asks for nothing over the
network, breaks no rule of its own Content-Security-Policy, shows what the
site wrote as text and never runs it, narrows the list to the books whose
titles hold what one types, and orders the books newest first.

With BOOKLIST_SCREENSHOT=FILE the page, filtered, is saved there as a PNG
(docs/catalogue-page.png is made so)."""

import base64
import hashlib
import json
import os
import re

import pytest
from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

from support.http_server import Response
from test_store import Catalogue, dump, harvest

PAGE_SIZE = 4

# The books of the fixture site in its order, each with the titles and
# download ways of its download page, as the page writes them.
BOOKS = {
    101: dict(titles=["三体 The Three-Body Problem》"],
              links=["https://ct.example/f/101?a=1&amp;b=2"]),
    102: dict(titles=["三体 II 黑暗森林》"], codes=["ab12"]),
    103: dict(titles=["Harry Potter and the PHILOSOPHER's Stone》"],
              links=["http://ct.example/f/103"]),
    # A title that is markup once its references are decoded, and a link
    # that would run a script.
    104: dict(titles=["&lt;img src=x onerror=alert(1)&gt;》"],
              links=["javascript:alert(2)"]),
    # A tag of the page, dropped from the title; a link that would end its
    # attribute once decoded.
    105: dict(titles=["<img src=x onerror=alert(3)>Danger &amp; co》"],
              links=["https://ct.example/q?x=&quot;&gt;&lt;script&gt;"
                     "alert(4)&lt;/script&gt;"]),
    106: dict(titles=["ＦＵＬＬ ｗｉｄｔｈ 全角》", "续 Second Title》"],
              links=["https://ct.example/f/106a", "https://ct.example/f/106b"]),
    107: dict(titles=["&lt;/script&gt;&lt;script&gt;alert(5)&lt;/script&gt;》"],
              links=["https://ct.example/f/107"]),
}


def serve(site, order):
    """Serves the books of `order` (IDs of BOOKS), PAGE_SIZE a listing
    page, and a 404 after the last page."""
    pages = [order[at:at + PAGE_SIZE] for at in range(0, len(order), PAGE_SIZE)]
    for number, ids in enumerate(pages, 1):
        site.listing(number, ids)
    site.route("/page/%d" % (len(pages) + 1), Response(404))
    for book in order:
        site.download(book, marker=bool(BOOKS[book].get("codes")),
                      **BOOKS[book])


def chromium(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    options.add_argument("--headless=new")
    if os.geteuid() == 0:
        # Chromium's sandbox refuses to run as root.
        options.add_argument("--no-sandbox")
    options.add_argument("--user-data-dir=%s" % profile)
    options.add_argument("--window-size=1200,800")
    options.set_capability("goog:loggingPrefs",
                           {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"),
                              options=options)
    driver.set_page_load_timeout(30)
    driver.set_script_timeout(30)
    # Before any script of a page: what would betray a script of the site
    # (an alert, a new element) or a refused resource is written down.
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {
        "source": """
            window.__seen = {alerts: [], violations: [], added: []};
            for (const name of ["alert", "confirm", "prompt"]) {
              window[name] = (m) => { window.__seen.alerts.push(String(m)); };
            }
            document.addEventListener("securitypolicyviolation", (e) => {
              window.__seen.violations.push(e.violatedDirective + " " +
                                            e.blockedURI);
            });
            new MutationObserver((changes) => {
              for (const c of changes) for (const n of c.addedNodes) {
                if (n.nodeType === 1 &&
                    ["IMG", "SCRIPT", "IFRAME"].includes(n.nodeName) &&
                    document.readyState === "complete") {
                  window.__seen.added.push(n.outerHTML);
                }
              }
            }).observe(document, {childList: true, subtree: true});
        """})
    return driver


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    driver = chromium(tmp_path_factory.mktemp("chromium-profile"))
    try:
        yield driver
    finally:
        driver.quit()


def open_page(browser, path):
    browser.get_log("browser")
    browser.get_log("performance")
    browser.get(path.as_uri())
    WebDriverWait(browser, 10).until(
        lambda d: d.find_element(By.ID, "count").text != "")


def shown_books(browser):
    """The first title of each book shown, in the page's order."""
    return browser.execute_script("""
        return Array.from(document.getElementById("list").children)
            .filter((b) => !b.hidden)
            .map((b) => b.querySelector("b").textContent);""")


def title_of(book):
    """A book's first title as the page shows it (the reader's text)."""
    return {101: "三体 The Three-Body Problem", 102: "三体 II 黑暗森林",
            103: "Harry Potter and the PHILOSOPHER's Stone",
            104: "<img src=x onerror=alert(1)>", 105: "Danger & co",
            106: "ＦＵＬＬ ｗｉｄｔｈ 全角",
            107: "</script><script>alert(5)</script>"}[book]


def type_filter(browser, text):
    box = browser.find_element(By.ID, "filter")
    box.clear()
    browser.execute_script(
        "arguments[0].dispatchEvent(new Event('input'))", box)
    box.send_keys(text)


@pytest.fixture
def page(direct_site, tmp_path):
    """The page of the fixture site's books after one harvest."""
    serve(direct_site, list(BOOKS))
    result = harvest(direct_site, tmp_path)
    assert result.returncode == 0, result.stderr
    dump(direct_site, tmp_path, "html", "books.html")
    return tmp_path / "books.html"


def test_page_asks_for_nothing_and_runs_nothing_of_the_site(browser, page):
    open_page(browser, page)
    requests = [json.loads(e["message"])["message"] for e in
                browser.get_log("performance")]
    asked = [m["params"]["request"]["url"] for m in requests
             if m["method"] == "Network.requestWillBeSent"]
    assert asked == [page.as_uri()]
    assert [e for e in browser.get_log("browser")
            if e["level"] in ("SEVERE", "WARNING")] == []
    seen = browser.execute_script("return window.__seen")
    assert seen == {"alerts": [], "violations": [], "added": []}
    # No element of the site's: only the page's data and its script.
    assert browser.execute_script("""
        return [document.images.length,
                Array.from(document.scripts, (s) => s.type)];""") == [
        0, ["application/json", ""]]
    assert browser.title == "Books of %s" % page_site(page)

    # What the site wrote reads as text; only http and https links are
    # links, each to the address with its references decoded.
    assert shown_books(browser) == [title_of(b) for b in BOOKS]
    links = browser.execute_script("""
        return Array.from(document.querySelectorAll("#list a"),
                          (a) => [a.getAttribute("href"), a.textContent]);""")
    key = page_site(page) + "/wp-content/plugins/ordown/download1.php?id=102"
    wanted = ["https://ct.example/f/101?a=1&b=2", key,
              "http://ct.example/f/103",
              'https://ct.example/q?x="><script>alert(4)</script>'] + [
        "https://ct.example/f/106a", "https://ct.example/f/106b"] * 2 + [
        "https://ct.example/f/107"]
    assert links == [[w, w] for w in wanted]
    ways = browser.execute_script("""
        return Array.from(document.getElementById("list").children,
                          (b) => b.querySelector("span").textContent);""")
    assert ways[1] == key + " code ab12"
    assert ways[3] == "javascript:alert(2)"
    # A book of two titles and two ways: a row for each title's way, the
    # title on the first of them, the page and the day on the book's first.
    rows = browser.execute_script("""
        const rows = new Map();
        for (const c of document.getElementById("list").children[5].children) {
          const top = Math.round(c.getBoundingClientRect().top);
          rows.set(top, (rows.get(top) || []).concat([c.textContent]));
        }
        return Array.from(rows.values());""")
    day = rows[0][3]
    assert re.fullmatch(r"\d{4}-\d\d-\d\d", day), day
    assert rows == [
        ["ＦＵＬＬ ｗｉｄｔｈ 全角", "https://ct.example/f/106a", "2", day],
        ["https://ct.example/f/106b"],
        ["续 Second Title", "https://ct.example/f/106a"],
        ["https://ct.example/f/106b"]]


def page_site(page):
    return re.search(r"<title>Books of ([^<]*)</title>",
                     page.read_text()).group(1)


def test_policy_allows_the_pages_own_script_and_style_alone(page):
    text = page.read_text()
    policy = re.search(r'http-equiv=Content-Security-Policy content="([^"]*)"',
                       text).group(1)
    sources = dict(d.strip().split(" ", 1) for d in policy.split(";"))
    assert sources["default-src"] == "'none'"

    def digest(body):
        return "'sha256-%s'" % base64.b64encode(
            hashlib.sha256(body.encode()).digest()).decode()
    scripts = re.findall(r"<script>(.*?)</script>", text, re.S)
    styles = re.findall(r"<style>(.*?)</style>", text, re.S)
    assert len(scripts) == 1 and len(styles) == 1
    assert sources["script-src"] == digest(scripts[0])
    assert sources["style-src"] == digest(styles[0])


# What one types narrows the list to the books whose titles hold it:
# letters of any case, full-width ones as their ASCII, any title of a book.
FILTERS = [
    ("三体", [101, 102]),
    ("黑暗", [102]),
    ("harry POTTER", [103]),
    ("philosopher's", [103]),
    ("full", [106]),
    ("ｗｉｄｔｈ", [106]),
    ("续 second", [106]),
    ("<img", [104]),
    ("alert", [104, 107]),
    ("onerror=alert(3)", []),
    ("  danger &  ", [105]),
    ("", list(BOOKS)),
]


def test_filter_shows_exactly_the_books_whose_titles_match(browser, page):
    open_page(browser, page)
    for typed, books in FILTERS:
        type_filter(browser, typed)
        assert shown_books(browser) == [title_of(b) for b in books], typed
        assert browser.find_element(By.ID, "count").text == (
            "%d of %d books" % (len(books), len(BOOKS))), typed


def test_newest_first_puts_the_latest_updates_books_first(direct_site,
                                                          tmp_path, browser):
    site = direct_site
    first = [101, 102, 103, 104]
    serve(site, first)
    assert harvest(site, tmp_path).returncode == 0
    # The update finds 105 and 106 on later pages, and 107 at the front.
    now = [107] + first + [105, 106]
    serve(site, now)
    update = harvest(site, tmp_path, ["--new"], output="update", pages=[1, 2])
    assert update.returncode == 0, update.stderr
    dump(site, tmp_path, "html", "books.html")
    open_page(browser, tmp_path / "books.html")

    assert shown_books(browser) == [title_of(b) for b in now]
    Select(browser.find_element(By.ID, "order")).select_by_value("newest")
    newest = [107, 105, 106]
    assert shown_books(browser) == [title_of(b) for b in newest + first]
    assert browser.execute_script("""
        return Array.from(document.querySelectorAll("#list > li.n"),
                          (b) => b.querySelector("b").textContent);""") == [
        title_of(b) for b in newest]
    assert browser.find_element(By.ID, "count").text == (
        "7 of 7 books, 3 new")
    # The filter keeps the order chosen.
    type_filter(browser, "三体")
    assert shown_books(browser) == [title_of(101), title_of(102)]
    Select(browser.find_element(By.ID, "order")).select_by_value("site")
    assert shown_books(browser) == [title_of(101), title_of(102)]

    screenshot = os.environ.get("BOOKLIST_SCREENSHOT")
    if screenshot:
        type_filter(browser, "")
        Select(browser.find_element(By.ID, "order")).select_by_value("newest")
        browser.set_window_size(1000, 520)
        browser.save_screenshot(screenshot)


def test_list_draws_more_books_as_one_scrolls(direct_site, tmp_path, browser):
    # More books than the list draws at first: the rest come as its end
    # draws near, each once, in the site's order.
    catalogue = Catalogue(direct_site, range(130, 0, -1))
    catalogue.serve()
    assert harvest(direct_site, tmp_path).returncode == 0
    dump(direct_site, tmp_path, "html", "books.html")
    open_page(browser, tmp_path / "books.html")
    first = len(shown_books(browser))
    assert 0 < first < 130
    for _ in range(10):
        browser.execute_script("window.scrollTo(0, document.body.scrollHeight)")
        try:
            WebDriverWait(browser, 2).until(
                lambda d: len(shown_books(d)) > first)
        except TimeoutException:
            break
        first = len(shown_books(browser))
    assert shown_books(browser) == ["书%d" % b for b in range(130, 0, -1)]
    assert browser.find_element(By.ID, "count").text == "130 of 130 books"
