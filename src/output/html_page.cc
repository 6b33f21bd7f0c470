#include "output/html_page.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/utf8.h"
#include "output/document_out.h"
#include "output/markup_text.h"

namespace {

// The page's style. A book is a grid of four columns, a row for each of
// its ways; each element's column is fixed by its kind, so a way without a
// title of its own, or after the first row's page and day, starts a row.
constexpr std::string_view kStyle = R"(
body{font:15px/1.4 system-ui,sans-serif;margin:0;color:#222;background:#fff}
header{position:sticky;top:0;z-index:1;background:#f4f4f4;border-bottom:1px solid #ccc;padding:.5em 1em}
h1{font-size:1.2em;margin:0 0 .3em}
header p{margin:.2em 0}
input{font:inherit;width:20em;max-width:60vw}
select{font:inherit}
output{margin-left:1em;font-weight:bold}
#head,#list>li{display:grid;grid-template-columns:minmax(0,38fr) minmax(0,44fr) minmax(0,6fr) minmax(0,12fr)}
#head{font-weight:bold;background:#eee;border-left:4px solid #eee}
#list{list-style:none;margin:0;padding:0}
#list>li{border-top:1px solid #ddd;border-left:4px solid transparent}
#head>span,#list>li>*{padding:.15em .5em;overflow-wrap:anywhere}
#list>li>b{grid-column:1;font-weight:normal}
#list>li>span{grid-column:2}
#list>li>i{grid-column:3;font-style:normal}
#list>li>time{grid-column:4}
#list>li.n{border-left-color:#b35900}
#list>li.n>b:first-child::before{content:"new";font-size:.75em;font-weight:bold;color:#fff;background:#b35900;border-radius:3px;padding:0 .3em;margin-right:.4em}
kbd{background:#eee;border-radius:3px;padding:0 .25em}
#more{margin:.5em 1em;color:#666}
)";

// The page's script. The books are data (the JSON of #books); the list
// draws the books that match, 50 at a time, and more as one scrolls
// towards its end, so that a keystroke costs the same for any catalogue.
// What the site wrote becomes text nodes and one attribute, never markup;
// a way is a link only when it is an http or https address. Each book's
// text to match is its titles, folded once: NFKC makes full-width letters
// and digits their ASCII, then lower case.
constexpr std::string_view kScript = R"(
"use strict";
(() => {
  const books = JSON.parse(document.getElementById("books").textContent);
  const list = document.getElementById("list");
  const filter = document.getElementById("filter");
  const order = document.getElementById("order");
  const count = document.getElementById("count");
  const more = document.getElementById("more");
  const fold = (s) => s.normalize("NFKC").toLowerCase();
  const keys = books.map((b) => {
    let text = "";
    for (const way of b[4]) if (way[0] !== null) text += way[0] + "\n";
    return fold(text);
  });
  const fresh = books.reduce((n, b) => n + b[1], 0);
  const siteOrder = books.map((b, i) => i);
  const newestFirst = siteOrder.slice().sort((i, j) => books[j][0] - books[i][0]);
  const web = /^https?:\/\//i;
  const element = (tag, text) => {
    const e = document.createElement(tag);
    e.textContent = text;
    return e;
  };
  const item = ([, isNew, page, day, ways]) => {
    const li = document.createElement("li");
    if (isNew) li.className = "n";
    ways.forEach(([title, address, code], i) => {
      if (title !== null) li.append(element("b", title));
      const way = document.createElement("span");
      if (web.test(address)) {
        const a = element("a", address);
        a.href = address;
        way.append(a);
      } else {
        way.append(address);
      }
      if (code !== undefined) way.append(" code ", element("kbd", code));
      li.append(way);
      if (i === 0) li.append(element("i", String(page)), element("time", day));
    });
    return li;
  };
  let shown = [];
  let drawn = 0;
  const draw = () => {
    const part = document.createDocumentFragment();
    const end = Math.min(shown.length, drawn + 50);
    for (; drawn < end; drawn++) part.append(item(books[shown[drawn]]));
    list.append(part);
    more.textContent = drawn < shown.length ? "More as you scroll\u2026" : "";
  };
  const show = () => {
    const q = fold(filter.value.trim());
    const all = order.value === "newest" ? newestFirst : siteOrder;
    shown = q === "" ? all : all.filter((i) => keys[i].includes(q));
    list.textContent = "";
    drawn = 0;
    draw();
    count.value = shown.length + " of " + books.length + " books" +
        (fresh ? ", " + fresh + " new" : "");
  };
  // Observed anew after each batch, so that a batch that leaves the end
  // in sight is followed by the next.
  const seen = new IntersectionObserver((entries) => {
    if (entries.some((e) => e.isIntersecting) && drawn < shown.length) {
      draw();
      seen.unobserve(more);
      seen.observe(more);
    }
  }, {rootMargin: "0px 0px 1000px 0px"});
  seen.observe(more);
  filter.addEventListener("input", show);
  order.addEventListener("change", show);
  show();
})();
)";

// "'sha256-…'": the source that a Content-Security-Policy allows `text`
// as, an inline script's or style's exact content.
std::string hashSource(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 of a string in memory cannot fail but for want of memory, and
  // then the policy allows nothing: the page still lists every book.
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(),
                 nullptr) != 1) {
    return "'none'";
  }
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" +
         std::string(reinterpret_cast<const char*>(base64), written) + "'";
}

// `book` as JSON within a script element: '<', '>' and '&' as escapes, so
// that no "</script" or "<!--" ends or changes the element, and U+2028
// and U+2029 too, which older JavaScript reads as line ends. Each stands
// only within a string of the JSON, where its escape reads the same.
void appendScriptJson(const nlohmann::json& book, std::string& out) {
  const std::string text =
      book.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (text.compare(at, 3, "\u2028") == 0) {
      out += "\\u2028";
      at += 2;
    } else if (text.compare(at, 3, "\u2029") == 0) {
      out += "\\u2029";
      at += 2;
    } else {
      out += c;
    }
  }
}

// "YYYY-MM-DD" of a time stamp "YYYY-MM-DD HH:MM:SS".
std::string_view dayOf(std::string_view stamp) {
  return stamp.substr(0, 10);
}

class HtmlPage : public RecordSink {
 public:
  HtmlPage(int fd, const std::string& name) : out_(fd, name) {}

  Error begin(const CatalogueHead& head) override {
    const std::string site = markupText(head.site);
    std::string& text = out_.text();
    text += "<!DOCTYPE html>\n<html lang=en>\n<meta charset=utf-8>\n";
    text += "<meta http-equiv=Content-Security-Policy content=\"";
    text += "default-src 'none'; script-src " + hashSource(kScript) +
            "; style-src " + hashSource(kStyle) +
            "; base-uri 'none'; form-action 'none'\">\n";
    text +=
        "<meta name=viewport content=\"width=device-width, "
        "initial-scale=1\">\n";
    text += "<title>Books of " + site + "</title>\n";
    text += "<style>" + std::string(kStyle) + "</style>\n";
    text += "<header>\n<h1>Books of " + site + "</h1>\n<p>";
    text += head.latestUpdate.empty()
                ? std::string("No update has finished yet.")
                : "Latest update: " + markupText(head.latestUpdate) +
                      " UTC; its new books are marked.";
    text +=
        "\n<p><label>Filter titles <input id=filter type=search "
        "autocomplete=off></label>\n<label>Order <select id=order>"
        "<option value=site>site order<option value=newest>newest first"
        "</select></label>\n<output id=count aria-live=polite></output>\n"
        "</header>\n<div id=head><span>Title</span><span>Download</span>"
        "<span>Page</span><span>First seen</span></div>\n<ul id=list></ul>\n"
        "<p id=more></p>\n<noscript><p>The list is drawn by the page's "
        "script: allow scripts to see it.</p></noscript>\n"
        "<script type=application/json id=books>[";
    return out_.flushIfFull();
  }

  Error write(const BookRecord& rec, const RecordFacts& facts) override {
    std::string title(facts.readerTitle);
    const bool firstOfBook = !begun_ || rec.bookID != bookID_;
    if (firstOfBook) {
      Error err = closeBook();
      if (!err.ok()) {
        return err;
      }
      begun_ = true;
      bookID_.assign(rec.bookID);
      book_ = nlohmann::json::array({facts.firstRun, facts.newest ? 1 : 0,
                                     rec.page, dayOf(facts.firstSeen),
                                     nlohmann::json::array()});
    }
    // A way's title is null where the way before it has the same.
    nlohmann::json way = nlohmann::json::array({firstOfBook || title != title_
                                                    ? nlohmann::json(title)
                                                    : nlohmann::json(nullptr),
                                                replaceInvalidUtf8(facts.url)});
    if (rec.code) {
      way.push_back(replaceInvalidUtf8(*rec.code));
    }
    book_[4].push_back(std::move(way));
    title_ = std::move(title);
    return Error();
  }

  Error end() override {
    Error err = closeBook();
    if (!err.ok()) {
      return err;
    }
    out_.text() += "\n]</script>\n<script>" + std::string(kScript) +
                   "</script>\n</html>\n";
    return out_.flush();
  }

 private:
  // Writes the book whose records came last: [its first run, 1 when the
  // latest update first saw it or 0, its listing page, the day it was
  // first seen, [[title or null, address, code when a key record]...]].
  Error closeBook() {
    if (!begun_) {
      return Error();
    }
    std::string& text = out_.text();
    text += booksWritten_++ == 0 ? "\n" : ",\n";
    appendScriptJson(book_, text);
    return out_.flushIfFull();
  }

  DocumentOut out_;
  bool begun_ = false;
  int64_t booksWritten_ = 0;
  std::string bookID_;  // the book of the records written last
  std::string title_;   // the title of the record written last
  nlohmann::json book_;
};

}  // namespace

std::unique_ptr<RecordSink> htmlPage(int fd, const std::string& name) {
  return std::make_unique<HtmlPage>(fd, name);
}
