#include "output/html_page.h"

#include <openssl/evp.h>

#include <string_view>

#include "harvest/html_text.h"
#include "output/document_out.h"
#include "output/markup_text.h"

namespace {

// The page's style. A table of fixed layout: hiding books as one types
// lays out only what is shown, whatever the catalogue's size.
constexpr std::string_view kStyle = R"(
body{font:15px/1.4 system-ui,sans-serif;margin:0;color:#222;background:#fff}
header{position:sticky;top:0;background:#f4f4f4;border-bottom:1px solid #ccc;padding:.5em 1em}
h1{font-size:1.2em;margin:0 0 .3em}
header p{margin:.2em 0}
input{font:inherit;width:20em;max-width:60vw}
select{font:inherit}
output{margin-left:1em;font-weight:bold}
table{table-layout:fixed;width:100%;border-collapse:collapse}
thead th{text-align:left;background:#eee}
thead th:nth-child(1){width:38%}
thead th:nth-child(2){width:44%}
thead th:nth-child(3){width:6%}
thead th:nth-child(4){width:12%}
th,td{padding:.15em .5em;vertical-align:top;overflow-wrap:anywhere}
tbody th{text-align:left;font-weight:normal}
tbody{border-top:1px solid #ddd}
tbody.n th{border-left:4px solid #b35900}
tbody.n>tr:first-child>th::before{content:"new";font-size:.75em;font-weight:bold;color:#fff;background:#b35900;border-radius:3px;padding:0 .3em;margin-right:.4em}
kbd{background:#eee;border-radius:3px;padding:0 .25em}
)";

// The page's script: the filter, the count and the order. Each book's
// text to match is its titles, folded once: NFKC makes full-width letters
// and digits their ASCII, then lower case.
constexpr std::string_view kScript = R"(
"use strict";
(() => {
  const list = document.getElementById("list");
  const filter = document.getElementById("filter");
  const order = document.getElementById("order");
  const count = document.getElementById("count");
  const fold = (s) => s.normalize("NFKC").toLowerCase();
  const books = Array.from(list.tBodies);
  const keys = books.map((b) => {
    let text = "";
    for (const row of b.rows) text += row.cells[0].textContent + "\n";
    return fold(text);
  });
  const siteOrder = books.slice();
  const newestFirst = books.slice().sort((a, b) => b.dataset.r - a.dataset.r);
  const fresh = books.filter((b) => b.classList.contains("n")).length;
  const show = () => {
    const q = fold(filter.value.trim());
    let shown = 0;
    for (let i = 0; i < books.length; i++) {
      const hit = q === "" || keys[i].includes(q);
      if (books[i].hidden === hit) books[i].hidden = !hit;
      if (hit) shown++;
    }
    count.value = shown + " of " + books.length + " books shown" +
        (fresh ? ", " + fresh + " new" : "");
  };
  const sort = () => {
    const part = document.createDocumentFragment();
    for (const b of order.value === "newest" ? newestFirst : siteOrder) part.append(b);
    list.append(part);
  };
  filter.addEventListener("input", show);
  order.addEventListener("change", sort);
  show();
  if (order.value !== "site") sort();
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
        "</header>\n<table id=list>\n<thead><tr><th>Title<th>Download"
        "<th>Page<th>First seen</thead>";
    return out_.flushIfFull();
  }

  Error write(const BookRecord& rec, const RecordFacts& facts) override {
    std::string& text = out_.text();
    const bool firstOfBook = rec.bookID != bookID_ || !begun_;
    std::string title = readerTitle(rec.title);
    if (firstOfBook) {
      bookID_.assign(rec.bookID);
      begun_ = true;
      text += "\n<tbody data-r=" + std::to_string(facts.firstRun) +
              (facts.newest ? " class=n>" : ">");
    }
    text += "<tr><th>";
    if (firstOfBook || title != title_) {
      appendMarkupText(title, text);
    }
    text += "<td>";
    appendWayHtml(rec, text);
    if (firstOfBook) {
      text += "<td>" + std::to_string(rec.page) + "<td>";
      appendMarkupText(dayOf(facts.firstSeen), text);
    }
    title_ = std::move(title);
    return out_.flushIfFull();
  }

  Error end() override {
    out_.text() +=
        "\n</table>\n<script>" + std::string(kScript) + "</script>\n</html>\n";
    return out_.flush();
  }

 private:
  DocumentOut out_;
  bool begun_ = false;
  std::string bookID_;  // the book of the rows written last
  std::string title_;   // the title of the row written last
};

}  // namespace

std::unique_ptr<RecordSink> htmlPage(int fd, const std::string& name) {
  return std::make_unique<HtmlPage>(fd, name);
}
