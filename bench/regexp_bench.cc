// Throughput of regexpData with each of the four rules over 16 MiB pages:
// a realistic download page and pages made to be hard for a matcher.
//
//   regexp_bench --benchmark_format=json
//
// Each benchmark is named <page>/<rule> and reports bytes_per_second. A run
// whose matches differ from what its page was built to hold is reported as
// an error instead of a figure, so a rule that stops compiling (and so
// matches nothing, quickly) cannot pass for a fast one.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "harvest/regexp_data.h"
#include "harvest/site_rules.h"

namespace {

constexpr size_t kPageBytes = size_t{16} << 20;
constexpr size_t kBlockBytes = 30 * 1024;  // one download page's worth

// The texts before and after each rule's group, for the hostile pages.
struct RuleParts {
  const char* name;
  const std::string* rule;
  std::string opening;
  std::string closing;
};

std::vector<RuleParts> ruleParts() {
  return {
      {"bookIDRule", &bookIDRule,
       R"(class="greatwp-fp04-post-title"><a href=")" + SiteRoot + "/4127",
       R"(.html" rel="bookmark">)"},
      {"bookNameRule", &bookNameRule, R"(<h2><a href="x.html">《)",
       "</a></h2>"},
      {"CTUrlRule", &CTUrlRule, R"(<a class="ordown-button" href="https://)",
       R"(" target="_blank">城通网盘</a>)"},
      {"psdRule", &psdRule, "<strong>提取秘钥： </strong>", "   </br>"},
  };
}

// Page text without any of the rules' openings or closings.
class Filler {
 public:
  explicit Filler(unsigned seed) : rng_(seed) {}

  // About `bytes` of paragraphs, inline style and script.
  std::string text(size_t bytes) {
    static const char* const phrases[] = {
        "本书为精校版本",         "排版清晰",
        "适合在电子阅读器上阅读", "全书共分上下两卷",
        "作者以细腻的笔触",       "描绘了一个时代的风云变幻",
        "情节跌宕起伏",           "本版附有详细注释",
        "如遇乱码请更换编码",     "文件格式为 EPUB、MOBI 与 AZW3",
        "请支持正版图书",
    };
    std::string out;
    while (out.size() < bytes) {
      switch (rng_() % 8) {
        case 0:
          out += "<style>.ordown-tips{margin-top:16px;color:#888}</style>\n";
          break;
        case 1:
          out += "<script>var ordown_id=" + std::to_string(rng_() % 100000) +
                 ";if(window.ga){ga('send','pageview');}</script>\n";
          break;
        default:
          out += "<p class=\"ordown-intro\">";
          for (int i = 0; i < 12; ++i) {
            out += phrases[rng_() % std::size(phrases)];
            out += "，";
          }
          out += "。</p>\n";
      }
    }
    return out;
  }

  unsigned next() { return rng_(); }

 private:
  std::mt19937 rng_;
};

// What a page holds for each rule: the number of matches regexpData must
// find, and a least length of the first match's group.
struct Expect {
  size_t matches = 0;
  size_t minGroup = 0;
};

struct Page {
  std::string text;
  std::vector<Expect> expect;  // by rule, in ruleParts() order
};

// Download pages one after another, each with its title anchor, a list of
// related books in the listing's anchors, 城通网盘 buttons and, on every
// fourth, the 百度云盘 marker with an extraction code.
Page realisticPage(size_t bytes, std::string head = "") {
  Filler filler(17);
  Page page{std::move(head), std::vector<Expect>(4)};
  for (int block = 0; page.text.size() < bytes; ++block) {
    std::string id = std::to_string(4000 + block);
    std::string text = "<div class=\"ordown-post\">\n<h2><a href=\"" +
                       SiteRoot + "/" + id + ".html\">《书" + id +
                       "》</a></h2>\n<div class=\"ordown-box\">\n";
    ++page.expect[1].matches;
    if (block % 4 == 0) {
      text += "<a class=\"ordown-button\" href=\"" + SiteRoot +
              "/wp-content/plugins/ordown/download1.php?id=" + id +
              "\" target=\"_blank\">百度云盘</a>\n<p "
              "class=\"ordown-key\"><strong>提取秘钥： </strong>k" +
              id + "   </br></p>\n";
      ++page.expect[3].matches;
    }
    for (int link = 0; link < 1 + block % 2; ++link) {
      text +=
          "<a class=\"ordown-button\" href=\"https://url42.ctfile.example/f/" +
          id + "-" + std::to_string(filler.next() % 100000) +
          "\" target=\"_blank\">城通网盘</a>\n";
      ++page.expect[2].matches;
    }
    text += "</div>\n<div class=\"related\">\n";
    for (int i = 0; i < 6; ++i) {
      text += "<h3 class=\"greatwp-fp04-post-title\"><a href=\"" + SiteRoot +
              "/" + std::to_string(filler.next() % 100000) +
              ".html\" rel=\"bookmark\">相关</a></h3>\n";
      ++page.expect[0].matches;
    }
    text += "</div>\n";
    text += filler.text(kBlockBytes - text.size());
    page.text += text;
  }
  return page;
}

// Openings of all four rules, a few thousand of each, and no closing text;
// with `closeAtEnd` the page ends in every rule's closing, so that its one
// match spans the page.
Page openingsPage(size_t bytes, bool closeAtEnd) {
  Filler filler(29);
  std::vector<RuleParts> parts = ruleParts();
  Page page{"", std::vector<Expect>(4)};
  for (size_t i = 0; page.text.size() < bytes; ++i) {
    page.text += parts[i % parts.size()].opening;
    page.text += filler.text(512);
  }
  if (closeAtEnd) {
    // The ID rule's group holds digits only, so its match can't span text.
    page.text += parts[0].opening + parts[0].closing;
    page.expect[0] = {1, 4};
    for (size_t r = 1; r < parts.size(); ++r) {
      page.text += parts[r].closing;
      page.expect[r] = {1, bytes / 2};
    }
  }
  return page;
}

// The ID rule's group is digits: an opening, a page of digits, a closing.
Page digitsPage(size_t bytes) {
  std::vector<RuleParts> parts = ruleParts();
  Page page{parts[0].opening + std::string(bytes, '7') + parts[0].closing,
            std::vector<Expect>(4)};
  page.expect[0] = {1, bytes};
  return page;
}

std::string check(const std::vector<Match>& all, const Expect& expect) {
  if (all.size() != expect.matches) {
    return "found " + std::to_string(all.size()) + " matches, expected " +
           std::to_string(expect.matches);
  }
  if (!all.empty() && all[0][1].size() < expect.minGroup) {
    return "first group holds " + std::to_string(all[0][1].size()) +
           " bytes, expected at least " + std::to_string(expect.minGroup);
  }
  return "";
}

void registerPage(const std::string& name, std::function<Page()> make) {
  // Built once, when the first benchmark of the page runs.
  auto page = std::make_shared<std::optional<Page>>();
  std::vector<RuleParts> parts = ruleParts();
  for (size_t r = 0; r < parts.size(); ++r) {
    std::string rule = *parts[r].rule;
    benchmark::RegisterBenchmark(
        (name + "/" + parts[r].name).c_str(),
        [page, make, rule, r](benchmark::State& state) {
          if (!page->has_value()) {
            page->emplace(make());
          }
          const Page& p = **page;
          std::vector<Match> all;
          for (auto _ : state) {
            all = regexpData(p.text, rule);
            benchmark::DoNotOptimize(all.data());
          }
          std::string err = check(all, p.expect[r]);
          if (!err.empty()) {
            state.SkipWithError(err.c_str());
            return;
          }
          state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                                  static_cast<int64_t>(p.text.size()));
          state.counters["matches"] = static_cast<double>(all.size());
        })
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerPage("realistic", [] { return realisticPage(kPageBytes); });
  registerPage("openings", [] { return openingsPage(kPageBytes, false); });
  // An unclosed title anchor (and every other rule's opening) at the top
  // of a realistic page: the first title match starts there.
  registerPage("unclosed-top", [] {
    std::string head;
    for (const RuleParts& p : ruleParts()) {
      head += p.opening + "\n";
    }
    Page page = realisticPage(kPageBytes, head);
    page.expect[1].minGroup = head.size() / 2;
    return page;
  });
  registerPage("spanning", [] { return openingsPage(kPageBytes, true); });
  registerPage("digits", [] { return digitsPage(kPageBytes); });
  // What one call costs on a download page of the usual size, and on none:
  // the rule is compiled on every call.
  registerPage("page-30KB", [] { return realisticPage(kBlockBytes); });
  registerPage("empty", [] { return Page{"", std::vector<Expect>(4)}; });
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
