#ifndef BOOKLIST_SRC_TESTING_CATALOGUE_PAGES_H_
#define BOOKLIST_SRC_TESTING_CATALOGUE_PAGES_H_

// The markup of a catalogue site's pages, as the unit tests write them: a
// listing page's title anchors, and a download page's title anchors,
// cloud-disk buttons, extraction codes and marker.
//
//   std::string listing = listingPage(SiteRoot, {"11", "12"});
//   std::string book = titleAnchor(SiteRoot, "11", "三体》") +
//                      linkButton("https://ct.example/f/1");

#include <string>
#include <string_view>
#include <vector>

// A listing page's title anchor for book `id` of `root`, with `dot` where
// the address has the dot before "html".
inline std::string listingEntry(std::string_view root, std::string_view id,
                                std::string_view dot = ".") {
  std::string text = R"(class="greatwp-fp04-post-title"><a href=")";
  text += root;
  text += "/";
  text += id;
  text += dot;
  text += R"(html" rel="bookmark">)";
  return text;
}

// A listing page naming the books `ids` of `root`, one line each.
inline std::string listingPage(std::string_view root,
                               const std::vector<std::string>& ids) {
  std::string page = "<html><body>\n";
  for (const std::string& id : ids) {
    page += "<h2 " + listingEntry(root, id) + "Book " + id + "</a></h2>\n";
  }
  return page + "</body></html>\n";
}

// A download page's title anchor for `title` (which ends with "》" as the
// site writes it).
inline std::string titleAnchor(std::string_view root, std::string_view id,
                               std::string_view title) {
  return "<h2><a href=\"" + std::string(root) + "/" + std::string(id) +
         ".html\">《" + std::string(title) + "</a></h2>\n";
}

// A cloud-disk button for `link`.
inline std::string linkButton(std::string_view link) {
  return R"(<a class="ordown-button" href=")" + std::string(link) +
         R"(" target="_blank">城通网盘</a>)"
         "\n";
}

// An extraction code line; the page also needs keyMarker() for codes to
// count.
inline std::string codeLine(std::string_view code) {
  return "<strong>提取秘钥： </strong>" + std::string(code) + "   </br>\n";
}
inline std::string keyMarker() {
  return "<p>百度云盘</p>\n";
}

#endif  // BOOKLIST_SRC_TESTING_CATALOGUE_PAGES_H_
